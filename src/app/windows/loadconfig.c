/* The image's load configuration. Its one field of interest: the libraries the program imports are
 * looked up in the system folder only. Windows would otherwise look in the program's own folder
 * first, which is the default base directory, where a package may put a DLL of any name.
 * (packaging/windows/pe-load-config.py points the image header here after linking.) */
#include <windows.h>

__attribute__((used)) const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
    /* DependentLoadFlags in newer headers. */
    .Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32,
};
