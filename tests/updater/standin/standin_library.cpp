// A library the stand-in client loads by name from its folder. Its version text is patched in
// the file's bytes to make the "new" copy an update offers.

extern "C" __attribute__((visibility("default"))) const char* standinLibraryVersion() {
    static const char version[] = "STANDIN-LIB-VERSION-OLD-0000";
    return version;
}
