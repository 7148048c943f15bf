// korvane-relay: the relay server that korvane devices meet on.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "relay/ops/commands.hpp"

int main(int argc, char** argv) {
    // The database, its journal and the private key are for this user alone.
    umask(077);
    std::vector<std::string> args(argv + 1, argv + argc);
    return korvane::relay::relayMain(args, stdout, stderr);
}
