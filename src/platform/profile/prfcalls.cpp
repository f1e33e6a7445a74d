/*
 * Keeps a table from handles to open profile files and looks handles up in it under one mutex.
 * Reads go through query, which loads the file, finds the entry and copies it out; changes go
 * through write, which loads, edits and stores the document. No parsed document is kept between
 * calls. The exported functions turn an exception into their failure value: NULLHANDLE, FALSE or
 * 0.
 */
#include "prfcalls.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "iniformat.h"
#include "profilefile.h"

using kelmo::profile::DirectoryLock;
using kelmo::profile::Document;
using kelmo::profile::Entry;
using kelmo::profile::kMaxProfileBytes;
using kelmo::profile::ProfileFile;
using kelmo::profile::ValueKind;

namespace {

// One lock for the table and every file operation: the calls are short, and
// two handles on the same file must not interleave their read-change-write.
struct Registry {
  std::mutex mutex;
  std::map<HINI, std::unique_ptr<ProfileFile>> open;
  HINI last = NULLHANDLE;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The table keeps ownership, so the caller must hold the mutex as long as it uses the pointer; a
// close on another thread would delete the object.
ProfileFile* lookup(Registry& r, HINI hini) {
  const auto it = r.open.find(hini);
  return it == r.open.end() ? nullptr : it->second.get();
}

bool valid_name(PCSZ s) { return s && *s; }

// BadHandle is kept apart from Missing because a string query uses its default only for Missing.
enum class Lookup { Found, Missing, BadHandle };

struct Value {
  ValueKind kind = ValueKind::Text;
  std::string bytes;

  // Text is stored as a C string, so its terminator counts.
  size_t size() const { return bytes.size() + (kind == ValueKind::Text ? 1 : 0); }
};

// Every query reads the file afresh: another handle or program may have
// written it since it was opened.
Lookup query(HINI hini, PCSZ app, PCSZ key, Value& value) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  ProfileFile* file = lookup(r, hini);
  if (!file) return Lookup::BadHandle;
  if (!valid_name(app) || !valid_name(key)) return Lookup::Missing;
  Document doc;
  if (!file->load(doc)) return Lookup::Missing;
  const Entry* e = doc.find(app, key);
  if (!e) return Lookup::Missing;
  value.kind = e->kind;
  value.bytes = e->value;
  return Lookup::Found;
}

// A null value deletes the key.
BOOL write(HINI hini, PCSZ app, PCSZ key, const std::string* value, ValueKind kind) {
  if (!valid_name(app) || !valid_name(key)) return FALSE;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  ProfileFile* file = lookup(r, hini);
  if (!file) return FALSE;
  // Declared after the mutex guard, so it is released first, while no other thread can close the
  // file whose descriptor it uses.
  DirectoryLock dir_lock(file->directory_fd());
  Document doc;
  if (!file->load(doc)) return FALSE;
  if (!value) {
    // Deleting an absent key succeeds without rewriting the file.
    if (!doc.remove(app, key)) return TRUE;
  } else {
    doc.set(app, key, kind, *value);
  }
  return file->store(doc) ? TRUE : FALSE;
}

}  // namespace

HINI PrfOpenProfile(HAB, PCSZ pszFileName) try {
  if (!valid_name(pszFileName)) return NULLHANDLE;
  auto file = ProfileFile::open(pszFileName);
  if (!file) return NULLHANDLE;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Handles are never reused while the program runs.
  do {
    ++r.last;
  } while (r.last == NULLHANDLE || r.open.count(r.last));
  r.open.emplace(r.last, std::move(file));
  return r.last;
} catch (...) {
  return NULLHANDLE;
}

BOOL PrfCloseProfile(HINI hini) try {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Erasing destroys the ProfileFile, which closes its directory descriptor; closing the same
  // handle again returns FALSE.
  return r.open.erase(hini) ? TRUE : FALSE;
} catch (...) {
  return FALSE;
}

BOOL PrfQueryProfileSize(HINI hini, PCSZ pszApp, PCSZ pszKey, PULONG pulReqLen) try {
  if (!pulReqLen) return FALSE;
  Value v;
  if (query(hini, pszApp, pszKey, v) != Lookup::Found) return FALSE;
  *pulReqLen = static_cast<ULONG>(v.size());
  return TRUE;
} catch (...) {
  return FALSE;
}

BOOL PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pBuffer,
                         PULONG pulBuffLen) try {
  if (!pulBuffLen) return FALSE;
  Value v;
  if (query(hini, pszApp, pszKey, v) != Lookup::Found) return FALSE;
  const size_t size = v.size();
  // The text abc has size 4, so a buffer of 3 fails and reports 4. A null buffer also ends here,
  // so a caller can ask for the size first; an empty data value needs no buffer.
  if (*pulBuffLen < size || (size > 0 && !pBuffer)) {
    *pulBuffLen = static_cast<ULONG>(size);
    return FALSE;
  }
  if (size > 0) {
    // For text this copies the terminator too: c_str() has it.
    std::memcpy(pBuffer, v.bytes.c_str(), size);
  }
  *pulBuffLen = static_cast<ULONG>(size);
  return TRUE;
} catch (...) {
  return FALSE;
}

ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault,
                            PVOID pBuffer, ULONG cchBufferMax) try {
  if (!pBuffer || cchBufferMax == 0) return 0;
  char* out = static_cast<char*>(pBuffer);
  Value v;
  std::string text;
  switch (query(hini, pszApp, pszKey, v)) {
    case Lookup::BadHandle:
      return 0;
    case Lookup::Found:
      text = std::move(v.bytes);
      // c_str() ends in a zero, so strlen stops inside the string even when the data holds none.
      if (v.kind == ValueKind::Data) text.resize(std::strlen(text.c_str()));
      break;
    case Lookup::Missing:
      if (!pszDefault) {
        out[0] = '\0';
        return 0;
      }
      text = pszDefault;
      break;
  }
  // cchBufferMax is at least 1 here, so the subtraction cannot wrap. With abcdef and a buffer of
  // 4, n is 3 and the result 4; an empty text gives 1.
  const size_t n = std::min<size_t>(text.size(), cchBufferMax - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<ULONG>(n + 1);
} catch (...) {
  return 0;
}

BOOL PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pData,
                         ULONG cchDataLen) try {
  // The length is ignored here; a non-null pointer with length 0 stores an empty value instead of
  // deleting.
  if (!pData) return write(hini, pszApp, pszKey, nullptr, ValueKind::Data);
  // Tested before the copy, so an oversized length allocates nothing; store() applies the same
  // limit to the whole serialized document.
  if (cchDataLen > kMaxProfileBytes) return FALSE;
  const std::string data(static_cast<const char*>(pData), cchDataLen);
  return write(hini, pszApp, pszKey, &data, ValueKind::Data);
} catch (...) {
  return FALSE;
}

BOOL PrfWriteProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszData) try {
  if (!pszData) return write(hini, pszApp, pszKey, nullptr, ValueKind::Text);
  const std::string text(pszData);
  return write(hini, pszApp, pszKey, &text, ValueKind::Text);
} catch (...) {
  return FALSE;
}
