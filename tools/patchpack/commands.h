#pragma once

#include <string>
#include <vector>

namespace patchpack {

// Each command takes the arguments after its name and returns the exit status.
int InspectCommand(const std::vector<std::string>& args);
int BuildCommand(const std::vector<std::string>& args);
int DiffCommand(const std::vector<std::string>& args);
int WrapCommand(const std::vector<std::string>& args);
int CheckCommand(const std::vector<std::string>& args);
int CompareCommand(const std::vector<std::string>& args);

}  // namespace patchpack
