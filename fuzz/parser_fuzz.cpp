// Fuzzes the message body parser: any bytes, as any message type, must give
// a tree without crashing, hanging or throwing.
#include <cstdlib>

#include "core/xml.h"
#include "parser_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    parlaverse::fuzz::run_parser_input(data, size);
    // The markup repair starts with a strict parse of the body; whatever
    // make_xml gives without asking expat must be what expat would give.
    if (size > 0) {
        std::string text =
            parlaverse::decode_text(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
        std::string wrapped = "<xml>" + text + "</xml>";
        auto strict = parlaverse::parse_xml_expat(wrapped);
        if (strict && parlaverse::to_xml(*strict) != parlaverse::to_xml(parlaverse::MessageParser::make_xml(text)))
            std::abort();
        // The quick reading answers only where expat agrees.
        if (auto quick = parlaverse::parse_simple_xml(wrapped))
            if (!strict || parlaverse::to_xml(*quick) != parlaverse::to_xml(*strict)) std::abort();
    }
    return 0;
}
