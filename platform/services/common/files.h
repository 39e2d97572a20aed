// The service's files, shared by the service program and the controls: names, the state file's lines.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace platform::services::files {

// The pipe's name ("\pipe\DNPRO_service" gives "DNPRO_service"), with characters unfit for a file name as "_".
std::string pipe_stem(const std::wstring& endpoint);

// The host folder of data_folder, created (0700) when missing; throws std::runtime_error when unmappable.
std::filesystem::path data_folder_host();

std::string escape(const std::string& text);
std::string unescape(const std::string& text);

std::map<std::string, std::string> read_state(const std::filesystem::path& file);
// Written beside the file and renamed over it: a reader never sees half a state.
bool write_state(const std::filesystem::path& file, const std::map<std::string, std::string>& entries);

}  // namespace platform::services::files
