#pragma once

#include <string>
#include <vector>

// Renders a project into output with a parameter string; 0 on success.
int ExportProject(const char* project, const char* output, const char* parameters);
// The same for an edit of the clips one after another (the project when
// there are none).
int ExportClips(const char* project, const std::vector<std::string>& clips, const char* output,
                const char* parameters);
