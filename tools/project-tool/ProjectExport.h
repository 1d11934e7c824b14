#pragma once

// Renders a project into output with a parameter string; 0 on success.
int ExportProject(const char* project, const char* output, const char* parameters);
