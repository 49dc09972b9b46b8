// The firmware image as executables link it: every C library allocation,
// output and formatting entry its objects call is redirected to the
// firmware's own, and its inline C++ copies stay inside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Symbol {
    std::string name;
    char type;
};

std::vector<Symbol> symbols(const std::string& options) {
    std::vector<Symbol> found;
    const std::string command = "nm -P " + options + " '" VEXA_IMAGE_OBJECT "'";
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) return found;
    char line[4096];
    while(fgets(line, sizeof(line), pipe)) {
        std::istringstream fields(line);
        Symbol symbol;
        if(fields >> symbol.name >> symbol.type) found.push_back(symbol);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return found;
}

TEST(FirmwareImage, CallsNoLibraryFormatting) {
    const std::regex formatting(
        "^(_IO_|__)?(v?[sfd]?n?w?printf|v?as(n)?printf|obstack_v?printf|printf_size.*|register_printf.*)(_chk)?$|"
        "^q?[efg]cvt(_r)?$|^strfrom[dfl]$|to_chars");
    const auto undefined = symbols("-u");
    ASSERT_FALSE(undefined.empty());
    for(const Symbol& symbol : undefined) {
        EXPECT_FALSE(std::regex_search(symbol.name, formatting)) << symbol.name;
    }
}

TEST(FirmwareImage, ReachesTheFirmwaresOwnEntries) {
    // putc, fflush and fgetc stay referenced: their wrappers hand streams other than the
    // thread's standard output and input (files) to the C library's own.
    const std::set<std::string> redirected = {
        "malloc", "free", "calloc", "realloc", "strdup", "strndup", "_Znwm", "_Znam", "_ZdlPv", "_ZdaPv",
        "_ZdlPvm", "_ZdaPvm", "puts", "putchar", "getc", "getchar", "abort", "__assert_fail", "fopen", "fopen64"};
    for(const Symbol& symbol : symbols("-u")) {
        EXPECT_EQ(redirected.count(symbol.name), 0u) << symbol.name << " still goes to the C library";
    }
    std::set<std::string> defined;
    for(const Symbol& symbol : symbols("-g --defined-only")) defined.insert(symbol.name);
    for(const char* entry : {"__wrap_malloc", "__wrap_free", "__wrap__Znwm", "__wrap_printf", "__wrap_snprintf",
                             "__wrap_puts", "__wrap_putc", "__wrap_fflush", "__wrap_fgetc", "__wrap_abort",
                             "__wrap___assert_fail", "pvPortMalloc"}) {
        EXPECT_EQ(defined.count(entry), 1u) << entry;
    }
}

TEST(FirmwareImage, InlineCopiesStayInside) {
    for(const Symbol& symbol : symbols("-g --defined-only")) {
        const bool vague = symbol.type == 'W' || symbol.type == 'V' || symbol.type == 'u';
        EXPECT_FALSE(vague && symbol.name.rfind("_Z", 0) == 0) << symbol.name;
    }
}

} // namespace
