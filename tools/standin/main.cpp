// parlaverse-standin: the local stand-in for the online service, for trying
// the program's sync by hand. Serves until interrupted.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "standin.h"

namespace {

// Without an argument this is the --help case and exits with 0. With one, the text is printed
// first and the status is 2, which sets bad arguments apart from the 1 that main returns when the
// service fails.
int usage(const char* error = nullptr) {
    if (error) std::cerr << "parlaverse-standin: " << error << "\n";
    std::cerr << "usage: parlaverse-standin [--port N] [--user NAME] [--password TEXT] [--email ADDRESS]\n"
                 "                          [ARCHIVE]   (an export archive TAR or messages.json)\n";
    return error ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace parlaverse;
    standin::StandInOptions options;
    std::string archive;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i on to the value it returns, so the loop does not take that value for an option
        // or the archive. For a lone "--port" at the end it throws, and the catch below turns that
        // into the usage text.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        try {
            if (arg == "-h" || arg == "--help") return usage();
            if (arg == "--port")
                options.port = std::stoi(value());
            else if (arg == "--user")
                options.user = value();
            else if (arg == "--password")
                options.password = value();
            else if (arg == "--email")
                options.email = value();
            else if (!arg.empty() && arg[0] == '-')
                return usage(("unknown option " + arg).c_str());
            else if (archive.empty())
                archive = arg;
            else
                return usage("more than one archive given");
        } catch (const std::exception& e) {
            return usage(e.what());
        }
    }

    // The server's threads inherit the mask, so the signals reach sigwait alone.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the StandIn is built, since its constructor starts the listening thread.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        standin::StandIn service(options);
        if (!archive.empty()) service.load_export(archive);
        std::cout << "Stand-in service for '" << service.user() << "' at " << service.base_url() << "\n"
                  << "Settings to point Parlaverse at it (section [*] of parlaverse.ini):\n";
        std::cout << service.settings_lines();
        // Without the flush, output sent to a pipe or file could stay buffered for as long as
        // sigwait blocks.
        std::cout.flush();
        int signal = 0;
        // After a signal, leaving the block destroys the service, which stops the server and joins
        // its thread.
        sigwait(&signals, &signal);
    } catch (const std::exception& e) {
        std::cerr << "parlaverse-standin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
