// pellora-web: the sysop's web view of the nodes (`pellora --web`), a
// program of its own so the door loads no HTTP server. The door hands it
// its command line as it was given; run by hand it takes the same one.
#include <cstdio>

#include "machine/exit_codes.h"
#include "session/options.h"
#include "tools/web/web.h"

int main(int argc, char **argv) {
  char error[OPTIONS_ERROR_SIZE];
  if (!options_parse(argc, argv, error, sizeof error)) {
    std::fprintf(stderr, "pellora: %s\n", error);
    return EXIT_COMMAND_LINE;
  }
  if (!DoorOptions.web[0]) {
    std::fprintf(stderr, "pellora-web: wants --web [ADDR:]PORT or --web unix:PATH, as "
                         "pellora --web takes (pellora(1))\n");
    return EXIT_COMMAND_LINE;
  }
  return web_run(WebSettings{DoorOptions.web, DoorOptions.webDir[0] ? DoorOptions.webDir : nullptr,
                             DoorOptions.webPublic, DoorOptions.webKeys,
                             DoorOptions.record[0] ? DoorOptions.record : nullptr});
}
