# Writes a C++ source holding the bytes of every TEMPLATE_DIR/NAME.tpl, for
# template_text(). Run as: cmake -DTEMPLATE_DIR=... -DOUTPUT=... -P this file.
# The output is rewritten only when it changes, so nothing rebuilds needlessly.

file(GLOB paths "${TEMPLATE_DIR}/*.tpl")
list(SORT paths)
list(LENGTH paths count)

set(arrays "")
set(entries "")
set(index 0)
foreach(path IN LISTS paths)
  get_filename_component(name "${path}" NAME_WE)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Sixteen bytes to a line (CMake's expressions have no counted repeats).
  string(REPEAT "[0-9a-f][0-9a-f]" 16 sixteen)
  string(REGEX REPLACE "(${sixteen})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPLACE "\n" "\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char TEXT_${index}[] = {\n    ${bytes}0};\n\n")
  string(APPEND entries "        {\"${name}\", std::string_view(reinterpret_cast<const char*>(TEXT_${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Made by src/export/embed_templates.cmake from src/export/templates/*.tpl.

#include <array>

#include \"export/template_texts.h\"

namespace parlaverse::template_detail {

namespace {

${arrays}}  // namespace

std::span<const EmbeddedText> embedded_texts() {
    static const std::array<EmbeddedText, ${count}> texts = {{
${entries}    }};
    return texts;
}

}  // namespace parlaverse::template_detail
")

file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
