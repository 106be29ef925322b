// Vellumbrook: the launcher users start (see launcher/launcher.h).
#include "launcher/launcher.h"

int main(int argc, char** argv) { return vb::launcher::run_launcher(argc, argv); }
