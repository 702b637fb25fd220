# Writes the character code tables of the printer as C++ source, with the characters taken
# from the iconv program of the build machine (glibc's codec library), so that no table is
# typed by hand. Run as a script by the build:
#   cmake -DOUTPUT=FILE -P code_tables.cmake
# Each row below: the table's label, the n of ESC t n that selects it, the iconv name of its
# codec, whether it prints 0x7F as the house glyph (the IBM PC tables), and a short description.
# A codec the machine's iconv does not know leaves its table out, with a message.

set(TABLES
  "PC437|0|IBM437|1|U.S.A., standard Europe"
  "KATAKANA|1|SHIFT_JIS|0|Japanese half-width katakana (JIS X 0201)"
  "PC850|2|IBM850|1|Multilingual Latin 1"
  "PC860|3|IBM860|1|Portuguese"
  "PC863|4|IBM863|1|Canadian French"
  "PC865|5|IBM865|1|Nordic"
  "PC857|13|IBM857|1|Turkish"
  "PC737|14|CP737|1|Greek"
  "ISO8859-7|15|ISO-8859-7|0|Greek (ISO)"
  "WPC1252|16|CP1252|0|Windows Latin 1"
  "PC866|17|IBM866|1|Cyrillic #2"
  "PC852|18|IBM852|1|Latin 2"
  "PC858|19|IBM858|1|Multilingual Latin 1 with the euro sign"
  "PC874|21|CP874|0|Thai (TIS-620 with the Windows additions)"
  "PC720|32|CP720|1|Arabic"
  "PC775|33|IBM775|1|Baltic Rim"
  "PC855|34|IBM855|1|Cyrillic"
  "PC861|35|IBM861|1|Icelandic"
  "PC862|36|IBM862|1|Hebrew"
  "PC864|37|IBM864|1|Arabic"
  "PC869|38|IBM869|1|Greek"
  "ISO8859-2|39|ISO-8859-2|0|Latin 2 (ISO)"
  "ISO8859-15|40|ISO-8859-15|0|Latin 9 (ISO)"
  "PC1098|41|CP1098|1|Farsi"
  "PC774|42|CP774|1|Lithuanian"
  "PC772|43|CP772|1|Lithuanian"
  "PC1125|44|CP1125|1|Ukrainian"
  "WPC1250|45|CP1250|0|Windows Central Europe"
  "WPC1251|46|CP1251|0|Windows Cyrillic"
  "WPC1253|47|CP1253|0|Windows Greek"
  "WPC1254|48|CP1254|0|Windows Turkish"
  "WPC1255|49|CP1255|0|Windows Hebrew"
  "WPC1256|50|CP1256|0|Windows Arabic"
  "WPC1257|51|CP1257|0|Windows Baltic"
  "WPC1258|52|CP1258|0|Windows Vietnamese"
  "KZ1048|53|RK1048|0|Kazakh")

if(NOT OUTPUT)
  message(FATAL_ERROR "code_tables.cmake: no OUTPUT given")
endif()
find_program(ICONV iconv)
if(NOT ICONV)
  message(FATAL_ERROR "code_tables.cmake: the iconv program (package libc-bin) is needed to make the code tables")
endif()

# The input given to iconv: every code from 0x20 to 0xFF, each followed by a line feed. With
# -c iconv drops a code its codec leaves undefined, so an empty line marks it.
get_filename_component(_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${_dir}")
set(_codes "${OUTPUT}.codes")
set(_bytes "")
foreach(code RANGE 32 255)
  math(EXPR _byte "${code}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "\\x" _byte "${_byte}")
  string(APPEND _bytes "${_byte}\\n")
endforeach()
execute_process(COMMAND printf "${_bytes}" OUTPUT_FILE "${_codes}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "code_tables.cmake: cannot write ${_codes}")
endif()

set(_source "// Made by tools/receipt_view/code_tables.cmake from the codecs of iconv: do not edit.\n")
string(APPEND _source "#include \"receipt.h\"\n\nnamespace {\n\n")
set(_entries "")
set(_left "")
foreach(row IN LISTS TABLES)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 label)
  list(GET fields 1 selector)
  list(GET fields 2 codec)
  list(GET fields 3 house)
  list(GET fields 4 description)
  execute_process(COMMAND "${ICONV}" -c -f "${codec}" -t UTF-32BE "${_codes}"
                  OUTPUT_VARIABLE _ignored ERROR_VARIABLE _error RESULT_VARIABLE _rc
                  OUTPUT_FILE "${_codes}.out")
  file(READ "${_codes}.out" _out HEX)
  string(LENGTH "${_out}" _length)
  if(_length EQUAL 0)
    message(STATUS "code tables: iconv has no codec ${codec}: ${label} left out")
    list(APPEND _left "${label}")
    continue()
  endif()
  # Walk the 32-bit code points: a line feed ends a code's characters.
  set(_chars "")
  set(_pending "")
  set(_code 32)
  set(_bad "")
  math(EXPR _last "${_length} - 8")
  foreach(_at RANGE 0 ${_last} 8)
    string(SUBSTRING "${_out}" ${_at} 8 _cp)
    if(_cp STREQUAL "0000000a")
      list(LENGTH _pending _n)
      if(_n GREATER 1)
        set(_bad "code ${_code} decodes to several characters")
      endif()
      if(_n EQUAL 0)
        set(_pending "0")
      endif()
      # The half-width katakana table: only 0xA1 to 0xDF come from the codec; the codes
      # below 0x80 are ASCII, the rest unknown.
      if(label STREQUAL "KATAKANA")
        if(_code GREATER_EQUAL 128 AND (_code LESS 161 OR _code GREATER 223))
          set(_pending "0")
        elseif(_code LESS 128)
          math(EXPR _pending "${_code}" OUTPUT_FORMAT HEXADECIMAL)
        endif()
      endif()
      if(NOT _pending STREQUAL "0" AND NOT _pending MATCHES "^0x")
        set(_pending "0x${_pending}")
      endif()
      string(APPEND _chars "${_pending},")
      math(EXPR _column "${_code} % 8")
      if(_column EQUAL 7)
        string(APPEND _chars "\n   ")
      endif()
      set(_pending "")
      math(EXPR _code "${_code} + 1")
    else()
      list(APPEND _pending "${_cp}")
    endif()
  endforeach()
  if(NOT _code EQUAL 256 OR _bad)
    message(FATAL_ERROR "code tables: iconv's ${codec} gave no single character per code (${_bad}; ${_code})")
  endif()
  string(MAKE_C_IDENTIFIER "k${label}" _id)
  string(APPEND _source "// ${label} (iconv ${codec}): the characters of 0x20 to 0xFF; 0 where it has none.\n")
  string(APPEND _source "const char32_t ${_id}[224] = {\n   ${_chars}};\n\n")
  set(_houseValue false)
  if(house)
    set(_houseValue true)
  endif()
  string(APPEND _entries "    {\"${label}\", ${selector}, \"${description}\", \"${codec}\", ${_id}, ${_houseValue}},\n")
endforeach()
file(REMOVE "${_codes}" "${_codes}.out")

string(APPEND _source "}  // namespace\n\nconst CodeTable kCodeTables[] = {\n${_entries}};\n")
string(APPEND _source "const int kCodeTableCount = sizeof kCodeTables / sizeof kCodeTables[0];\n")
string(REPLACE ";" ", " _leftText "${_left}")
string(APPEND _source "const char* const kCodeTablesLeftOut = \"${_leftText}\";\n")

# Only a changed table touches the file, so that a build of the same tables compiles nothing.
set(_old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
endif()
if(NOT _old STREQUAL _source)
  file(WRITE "${OUTPUT}" "${_source}")
endif()
