// Keeps the engine library non-empty while its units are added.
namespace zt_engine_detail { int engine_library_anchor = 0; }
