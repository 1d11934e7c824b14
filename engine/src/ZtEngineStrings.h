// The engine's built-in string table.
#pragma once

// The text of an engine string id, or nullptr when the table has none.
const char* ZtBuiltinEngineString(unsigned int nId);
