// Reading the configuration file into Settings and the uplink table.

#ifndef TAVRINO_APP_CONFIG_H_
#define TAVRINO_APP_CONFIG_H_

#include <string>

namespace tavrino {

class Run;

// The default configuration file for a program at programPath: its
// extension replaced by ".CFG", or ".CFG" appended when its name has none.
std::string defaultConfigPath(const std::string& programPath);
// path with the extension of its last component replaced by ext (or ext
// appended when it has none).
std::string replaceExtension(const std::string& path, const std::string& ext);

// Reads run.configPath into run.settings and run.uplinks.  Returns only when
// the whole file was read and the mandatory settings are present; any error
// ends the run with its message.
[[nodiscard]] bool readConfiguration(Run& run);

}  // namespace tavrino

#endif  // TAVRINO_APP_CONFIG_H_
