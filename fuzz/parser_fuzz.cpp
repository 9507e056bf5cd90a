// Fuzzes the message body parser: any bytes, as any message type, must give
// a tree without crashing, hanging or throwing.
#include "parser_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    parlaverse::fuzz::run_parser_input(data, size);
    return 0;
}
