// Reading the configuration file into Settings and the uplink table.

#ifndef TAVRINO_APP_CONFIG_H_
#define TAVRINO_APP_CONFIG_H_

#include <string>
#include <string_view>

namespace tavrino {

class Host;
class Run;

// The default configuration file for a program at programPath: its
// extension replaced by ".CFG", or ".CFG" appended when its name has none.
std::string defaultConfigPath(const std::string& programPath);
// Where an installed package keeps the configuration.
inline constexpr std::string_view kSystemConfigPath = "/etc/tavrino/tavrino.cfg";
// The configuration read when none is named: the default one of the program
// at programPath where it exists (under any case of its name), otherwise
// systemPath; the messages then name systemPath.
std::string chooseConfigPath(Host& host, const std::string& programPath,
                             const std::string& systemPath);
// path with the extension of its last component replaced by ext (or ext
// appended when it has none).
std::string replaceExtension(const std::string& path, const std::string& ext);

// Reads run.configPath into run.settings and run.uplinks.  Returns only when
// the whole file was read and the mandatory settings are present; any error
// ends the run with its message.
[[nodiscard]] bool readConfiguration(Run& run);

}  // namespace tavrino

#endif  // TAVRINO_APP_CONFIG_H_
