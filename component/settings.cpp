#include "component/settings.h"

#include "host/helpers.h"

namespace pelorine {

using host::guid;

// Defaults for a fresh profile on this platform: the host's own Bluetooth profile and the user's
// music folder. A stored value always wins over them.
host::cfg_string cfg_com_port(guid::make("{3A288ADA-2D70-419F-9A23-117590C800A9}"), "com_port", "bluetooth");
host::cfg_string cfg_music_directory(guid::make("{05E9A1C5-7427-4C79-B84F-AA358AC3DB6D}"), "music_directory",
                                     host::user_music_folder());
host::cfg_string cfg_title_format(guid::make("{3C5362C6-5B43-4B3F-A7C0-95414A4F63C0}"), "title_format",
                                  "$if2(%artist% - %title%, %_filename_ext%)");
host::cfg_int_t cfg_auto_connect(guid::make("{D785C63A-0D05-4DBD-B086-46F2D9526840}"), "auto_connect", 0);
host::cfg_int_t cfg_random_next(guid::make("{E95D2165-51F3-4AD0-972A-32D7E1043292}"), "random_next", 0);
host::cfg_int_t cfg_use_specific_playlist(guid::make("{9295BB38-C155-4498-8269-2A6A0EA8109B}"), "use_specific_playlist",
                                          0);
host::cfg_int_t cfg_playlist_index(guid::make("{A571FDAC-B494-4D31-BFA7-1D944FCE3A4B}"), "playlist_index", 0);

}  // namespace pelorine
