// An LD_AUDIT module that binds libcurl's calls of SSL_read, SSL_write and
// SSL_free to libssl's own definitions, past the program's: the TLS tap is
// defined and exported, the program's start-up check finds it bound, and yet
// it sees no byte, as under a loader or a libcurl that binds elsewhere. The
// end-to-end cases run the program so (kr-signin-bypassed) to see that the
// first connection shows it, and that the run does without the tap from then on.
//
// libssl's definitions are found in its own symbol table: the audit module
// runs before the C library it would call dlsym() through is set up.
#include <link.h>

#include <cstdint>
#include <cstring>

namespace {

std::uintptr_t* curl_cookie = nullptr;
const link_map* ssl_map = nullptr;

bool tapped_call(const char* name) {
  return std::strcmp(name, "SSL_read") == 0 || std::strcmp(name, "SSL_write") == 0 ||
         std::strcmp(name, "SSL_free") == 0;
}

std::uint32_t gnu_hash(const char* name) {
  std::uint32_t hash = 5381;
  for (const char* c = name; *c != '\0'; ++c) hash = hash * 33 + static_cast<unsigned char>(*c);
  return hash;
}

// The address of `name` as `map` defines it, or 0.
std::uintptr_t defined_in(const link_map* map, const char* name) {
  std::uintptr_t symbols = 0;
  std::uintptr_t strings = 0;
  std::uintptr_t table = 0;
  for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_SYMTAB) symbols = entry->d_un.d_ptr;
    if (entry->d_tag == DT_STRTAB) strings = entry->d_un.d_ptr;
    if (entry->d_tag == DT_GNU_HASH) table = entry->d_un.d_ptr;
  }
  if (symbols == 0 || strings == 0 || table == 0) return 0;
  // The loader has relocated these entries in place, where .dynamic is writable.
  const auto at = [map](std::uintptr_t address) {
    return address < map->l_addr ? address + map->l_addr : address;
  };
  const auto* symbol = reinterpret_cast<const ElfW(Sym)*>(at(symbols));
  const auto* text = reinterpret_cast<const char*>(at(strings));
  const auto* words = reinterpret_cast<const std::uint32_t*>(at(table));
  const std::uint32_t buckets = words[0];
  const std::uint32_t first = words[1];
  const std::uint32_t bloom_words = words[2];
  const auto* bucket = reinterpret_cast<const std::uint32_t*>(
      reinterpret_cast<const ElfW(Addr)*>(words + 4) + bloom_words);
  const std::uint32_t* chain = bucket + buckets;
  const std::uint32_t hash = gnu_hash(name);
  std::uint32_t index = bucket[hash % buckets];
  if (index < first) return 0;
  for (;; ++index) {
    const std::uint32_t link = chain[index - first];
    if ((link | 1) == (hash | 1) && std::strcmp(text + symbol[index].st_name, name) == 0 &&
        symbol[index].st_value != 0) {
      return map->l_addr + symbol[index].st_value;
    }
    if ((link & 1) != 0) return 0;
  }
}

}  // namespace

extern "C" unsigned la_version(unsigned) { return LAV_CURRENT; }

extern "C" unsigned la_objopen(link_map* map, Lmid_t, std::uintptr_t* cookie) {
  const char* name = map->l_name != nullptr ? map->l_name : "";
  if (std::strstr(name, "/libcurl.so") != nullptr) curl_cookie = cookie;
  if (std::strstr(name, "/libssl.so") != nullptr) ssl_map = map;
  return LA_FLG_BINDTO | LA_FLG_BINDFROM;
}

extern "C" std::uintptr_t la_symbind64(ElfW(Sym)* symbol, unsigned, std::uintptr_t* from,
                                       std::uintptr_t*, unsigned*, const char* name) {
  if (from != curl_cookie || ssl_map == nullptr || !tapped_call(name)) return symbol->st_value;
  const std::uintptr_t own = defined_in(ssl_map, name);
  return own != 0 ? own : symbol->st_value;
}
