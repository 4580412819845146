// A library by the station's name that exports neither function (an older
// or foreign build): loading it works, the look-up does not.

extern "C" __attribute__((visibility("default"))) int D_Version() { return 1; }
