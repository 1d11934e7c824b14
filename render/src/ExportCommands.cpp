#include <render/ExportCommands.h>

CExportCommands::CExportCommands(IStudioHost& host) : m_host(host) {}

CExportCommands::~CExportCommands() = default;
