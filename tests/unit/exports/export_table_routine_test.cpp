// export_table_routine_test.cpp - the loaded library exports the eleven
// routines and nothing else: on Windows by name with ordinals 1 to 11 in
// alphabetical order, read from the DLL's export directory in memory; on
// Linux the same names, read from the .so's dynamic symbol table.
#include <qorvel_results.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <iterator>
#endif

namespace {

// Ordinal = position in this list, from 1.
const std::vector<std::string> routines = {
    "DUMMY_ARRAY",    "DUMMY_CHAR",   "DUMMY_INTEGER", "DUMMY_LOGICAL", "DUMMY_REAL",  "DUMMY_STRING",
    "PREPROCESS_ZZN", "PROCESS_LABELS", "PROCESS_VARS", "PROCESS_ZZL",   "PROCESS_ZZN",
};

// The Windows test takes each ordinal from its position in this list, so the list is checked on
// its own. std::is_sorted compares the names with std::string's byte order.
TEST(export_table, the_list_is_alphabetical) {
    EXPECT_EQ(routines.size(), 11u);
    EXPECT_TRUE(std::is_sorted(routines.begin(), routines.end()));
}

#ifdef _WIN32

TEST(export_table, dll_exports_exactly_the_eleven_by_name_and_ordinal) {
    // GetModuleHandleA only finds a module that is already loaded and returns null otherwise,
    // hence the assert.
    const HMODULE module = GetModuleHandleA("qorvel_results.dll");
    ASSERT_NE(module, nullptr);
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // In a loaded image, e_lfanew and every later address are offsets from the module base. The
    // headers are read as the 64-bit layout.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(entry.VirtualAddress, 0u);
    const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    const auto* name_ordinals = reinterpret_cast<const WORD*>(base + directory->AddressOfNameOrdinals);
    const auto* functions = reinterpret_cast<const DWORD*>(base + directory->AddressOfFunctions);

    std::map<std::string, unsigned> named;
    for (DWORD i = 0; i < directory->NumberOfNames; ++i)
        named[reinterpret_cast<const char*>(base + names[i])] = directory->Base + name_ordinals[i];
    std::map<std::string, unsigned> wanted;
    for (std::size_t i = 0; i < routines.size(); ++i) wanted[routines[i]] = static_cast<unsigned>(i + 1);
    // Comparing the maps checks the set of names and each name's ordinal together.
    EXPECT_EQ(named, wanted);

    // No entry reachable by ordinal alone.
    unsigned entries = 0;
    // Slots with address 0 are gaps in the ordinal range. Any non-zero slot beyond the eleven
    // named ones would be an export without a name.
    for (DWORD i = 0; i < directory->NumberOfFunctions; ++i) entries += functions[i] != 0;
    EXPECT_EQ(entries, routines.size());
}

#else

TEST(export_table, shared_library_exports_exactly_the_eleven_names) {
    Dl_info info{};
    // dladdr on an exported routine's address gives the path of the shared object that holds it,
    // and that file is then read whole from disk.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&PROCESS_ZZL), &info), 0);
    std::ifstream in(info.dli_fname, std::ios::binary);
    ASSERT_TRUE(in) << info.dli_fname;
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    ASSERT_EQ(header->e_ident[EI_CLASS], ELFCLASS64);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);

    std::vector<std::string> exported;
    for (unsigned s = 0; s < header->e_shnum; ++s) {
        if (sections[s].sh_type != SHT_DYNSYM) continue;
        // sh_link of the dynamic symbol section points to its string table, and st_name is an
        // offset into that table.
        const char* strings = image.data() + sections[sections[s].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[s].sh_offset);
        const std::size_t count = sections[s].sh_size / sizeof(Elf64_Sym);
        for (std::size_t i = 0; i < count; ++i) {
            const Elf64_Sym& sym = symbols[i];
            const unsigned binding = ELF64_ST_BIND(sym.st_info);
            // Undefined symbols are imports, including the null symbol at index 0, and local
            // bindings are not exported. Section symbols carry no routine name.
            if (sym.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            if (ELF64_ST_TYPE(sym.st_info) == STT_SECTION) continue;
            exported.push_back(strings + sym.st_name);
        }
    }
    // Sorting makes the comparison independent of symbol-table order, and any duplicate or extra
    // name makes the vectors differ.
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, routines);
}

#endif

}  // namespace
