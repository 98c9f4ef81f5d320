// A library a package could ship, for the tests of a program that holds it loaded.
extern "C" __declspec(dllexport) int vendrelTestLibraryValue() { return 42; }
