// One section of an ELF file, found through its section headers: how tools read a module's
// resources without loading it. The file may be anything, so every offset and size is
// checked against it.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/com/module_resources.h"

namespace qv::com::resources {

namespace {

// A file larger than this is not a module of ours, and reading it whole would be a waste.
constexpr std::uint64_t kMaxModuleBytes = 512ull * 1024 * 1024;

// For files whose content is wrong; a file that can't be opened or lacks the section gets
// TYPE_E_CANTLOADLIBRARY instead.
Error malformed(const std::string& what) {
  return Error{TYPE_E_INVDATAREAD, "resources: " + what};
}

}  // namespace

namespace {

template <class Header, class Section>
Result<std::vector<std::uint8_t>> findSection(std::span<const std::uint8_t> file,
                                              std::string_view wanted, const std::string& path) {
  auto bad = [&](const std::string& what) { return malformed(path + ": " + what); };
  if (file.size() < sizeof(Header)) {
    return bad("too short for an ELF header");
  }
  Header header;
  std::memcpy(&header, file.data(), sizeof header);
  if (header.e_shentsize < sizeof(Section)) {
    return bad("section headers are too small");
  }
  const std::uint64_t tableOffset = header.e_shoff;
  auto sectionAt = [&](std::uint64_t index, Section& section) {
    const std::uint64_t at = tableOffset + index * header.e_shentsize;
    if (tableOffset > file.size() || index > file.size() || at > file.size() ||
        file.size() - at < sizeof(Section)) {
      return false;
    }
    std::memcpy(&section, file.data() + at, sizeof section);
    return true;
  };
  if (tableOffset == 0) {
    return bad("has no section headers");
  }
  Section first{};
  if (!sectionAt(0, first)) {
    return bad("section header table lies outside the file");
  }
  // With many sections the counts move into the first section header.
  const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  const std::uint64_t namesIndex =
      header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  if (count == 0 || count > file.size() / header.e_shentsize) {
    return bad("section count does not fit the file");
  }
  if (namesIndex >= count) {
    return bad("section name table index is out of range");
  }
  Section names{};
  if (!sectionAt(namesIndex, names)) {
    return bad("section header table lies outside the file");
  }
  if (names.sh_type == SHT_NOBITS || names.sh_offset > file.size() ||
      names.sh_size > file.size() - names.sh_offset) {
    return bad("section name table lies outside the file");
  }
  const auto nameTable = file.subspan(names.sh_offset, names.sh_size);
  for (std::uint64_t i = 0; i < count; ++i) {
    Section section{};
    if (!sectionAt(i, section)) {
      return bad("section header table lies outside the file");
    }
    if (section.sh_name >= nameTable.size()) {
      continue;
    }
    const auto* start = reinterpret_cast<const char*>(nameTable.data() + section.sh_name);
    const std::size_t room = nameTable.size() - section.sh_name;
    const std::string_view name(start, strnlen(start, room));
    if (name.size() == room || name != wanted) {
      continue;
    }
    if (section.sh_type == SHT_NOBITS) {
      return bad("section " + std::string(wanted) + " has no content in the file");
    }
    if (section.sh_offset > file.size() || section.sh_size > file.size() - section.sh_offset) {
      return bad("section " + std::string(wanted) + " lies outside the file");
    }
    const auto content = file.subspan(section.sh_offset, section.sh_size);
    return std::vector<std::uint8_t>(content.begin(), content.end());
  }
  return Error{TYPE_E_CANTLOADLIBRARY,
               "resources: " + path + " has no " + std::string(wanted) + " section"};
}

}  // namespace

// Read with the system's calls rather than a file stream: a stream brings the C++ library's
// locales with it, whose set-up and tables every start of the command would pay for.
Result<std::vector<std::uint8_t>> readModuleFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error{TYPE_E_CANTLOADLIBRARY, "resources: cannot open " + path};
  }
  // The end as seeking finds it: a directory or a pipe answers no size a module could have.
  const off_t length = ::lseek(fd, 0, SEEK_END);
  if (length < 0 || static_cast<std::uint64_t>(length) > kMaxModuleBytes) {
    ::close(fd);
    return malformed(path + ": not a module (size)");
  }
  std::vector<std::uint8_t> file(static_cast<std::size_t>(length));
  std::size_t got = 0;
  while (got < file.size()) {
    const ssize_t n = ::pread(fd, file.data() + got, file.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      ::close(fd);
      return Error{TYPE_E_CANTLOADLIBRARY, "resources: cannot read " + path};
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return file;
}

Result<std::vector<std::uint8_t>> readElfSection(const std::string& path, std::string_view name) {
  Result<std::vector<std::uint8_t>> file = readModuleFile(path);
  if (!file) {
    return file.error();
  }
  return findElfSection(*file, name, path);
}

Result<std::vector<std::uint8_t>> findElfSection(std::span<const std::uint8_t> file,
                                                 std::string_view name, const std::string& path) {
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    return malformed(path + ": not an ELF file");
  }
  if (file[EI_DATA] != ELFDATA2LSB) {
    return malformed(path + ": not a little-endian ELF file");
  }
  switch (file[EI_CLASS]) {
    case ELFCLASS64:
      return findSection<Elf64_Ehdr, Elf64_Shdr>(file, name, path);
    case ELFCLASS32:
      return findSection<Elf32_Ehdr, Elf32_Shdr>(file, name, path);
    default:
      return malformed(path + ": unknown ELF class");
  }
}

}  // namespace qv::com::resources
