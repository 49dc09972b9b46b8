// Reads the symbol tables of firmware objects with nm and fails when any of
// them calls a C-library formatting function. The build passes the object
// list (K47_CHECKED_OBJECTS, '|'-separated), a substring that selects objects
// from it (K47_CHECKED_FILTER, empty for all) and one symbol the selected
// objects must define (K47_CHECKED_DEFINES), which proves the right objects
// were read. K47_CHECKED_SUITE names the test suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every printf relative with its checked and wide forms, the old float
// converters and the C++ character conversions.
const std::regex kForbidden(
    "^(_IO_|__)?(v?[sfd]?n?w?printf|v?as(n)?printf|obstack_v?printf|printf_size.*|register_printf.*|printf_fp)"
    "(_chk)?$|^q?[efg]cvt(_r)?$|^strfrom[dfl]$|to_chars");

std::vector<std::string> checked_objects() {
    std::vector<std::string> objects;
    std::stringstream list(K47_CHECKED_OBJECTS);
    std::string path;
    while(std::getline(list, path, '|')) {
        if(!path.empty() && path.find(K47_CHECKED_FILTER) != std::string::npos) objects.push_back(path);
    }
    return objects;
}

// "nm" output lines as (type, name).
std::vector<std::pair<char, std::string>> symbols_of(const std::string& object) {
    std::vector<std::pair<char, std::string>> symbols;
    std::string command = "nm -P '" + object + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) return symbols;
    char line[4096];
    while(fgets(line, sizeof(line), pipe)) {
        std::istringstream fields(line);
        std::string name;
        char type = 0;
        if(fields >> name >> type) symbols.emplace_back(type, name);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

TEST(K47_CHECKED_SUITE, ObjectsCallNoLibraryFormatting) {
    std::vector<std::string> objects = checked_objects();
    ASSERT_FALSE(objects.empty());
    bool defines_entry = false;
    for(const std::string& object : objects) {
        auto symbols = symbols_of(object);
        EXPECT_FALSE(symbols.empty()) << object;
        for(const auto& [type, name] : symbols) {
            if(type == 'U') {
                EXPECT_FALSE(std::regex_search(name, kForbidden)) << object << " calls " << name;
            } else if(name == K47_CHECKED_DEFINES) {
                defines_entry = true;
            }
        }
    }
    EXPECT_TRUE(defines_entry) << "no checked object defines " << K47_CHECKED_DEFINES;
}

TEST(K47_CHECKED_SUITE, PatternCatchesTheFormattingFamily) {
    for(const char* name : {"printf", "snprintf", "vsnprintf", "__snprintf_chk", "__vsnprintf_chk", "sprintf",
                            "__sprintf_chk", "fprintf", "vfprintf", "__fprintf_chk", "asprintf", "dprintf",
                            "ecvt", "fcvt_r", "gcvt", "strfromd", "swprintf", "vfwprintf", "_IO_printf", "__printf_fp"}) {
        EXPECT_TRUE(std::regex_search(std::string(name), kForbidden)) << name;
    }
    for(const char* name : {"print_vformat", "print_snprintf", "print_vsnprintf", "vexa_string_printf", "memcpy", "puts", "__asan_report_load8"}) {
        EXPECT_FALSE(std::regex_search(std::string(name), kForbidden)) << name;
    }
}

} // namespace
