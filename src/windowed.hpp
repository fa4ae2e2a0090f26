#pragma once
// The entry of the windowed part of start-up (module tolva_duomir_window):
// the arguments are valid Unicode and hold no command-line mode. Returns
// the process's exit code.

// The module's file name, beside the executable.
#define TOLVA_WINDOWED_MODULE "tolva_duomir_window.so"

extern "C" int tolva_windowed_main(int argc, char** argv);
