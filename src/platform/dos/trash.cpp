// DosTrash: moves a file to the desktop's trash, where a file manager can put
// it back. GIO does the work: it is the desktop's own reading of the trash
// rules (the home trash for files on the home's file system, a trash folder at
// the top of any other file system, the .trashinfo record beside each file).
#include <cerrno>

#include <gio/gio.h>

#include "dos_internal.h"

namespace {

APIRET from_gio(const GError* error) {
  if (error == nullptr || error->domain != G_IO_ERROR) return ERROR_ACCESS_DENIED;
  switch (error->code) {
    case G_IO_ERROR_NOT_SUPPORTED:
      return ERROR_NOT_SUPPORTED;
    case G_IO_ERROR_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case G_IO_ERROR_NO_SPACE:
      return ERROR_DISK_FULL;
    case G_IO_ERROR_FILENAME_TOO_LONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

struct GioFile {
  GFile* file;
  explicit GioFile(const std::string& path) : file(g_file_new_for_path(path.c_str())) {}
  GioFile(const GioFile&) = delete;
  GioFile& operator=(const GioFile&) = delete;
  ~GioFile() { g_object_unref(file); }
};

}  // namespace

APIRET DosTrash(PCSZ pszFile) try {
  dos::detail::forget_found();
  if (pszFile == nullptr) return ERROR_INVALID_PARAMETER;
  if (*pszFile == '\0') return ERROR_FILE_NOT_FOUND;
  dos::detail::Resolved r;
  APIRET rc = dos::detail::resolve_source(pszFile, r);
  if (rc != NO_ERROR) return rc;
  if (r.comps.empty()) return ERROR_ACCESS_DENIED;
  struct stat st;
  if (lstat(r.host.c_str(), &st) != 0) return dos::detail::from_errno(errno, r.host);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // A read-only file is protected from deletion, and a trip to the trash is one.
  if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return ERROR_ACCESS_DENIED;

  GioFile file(r.host);
  GError* error = nullptr;
  if (g_file_trash(file.file, nullptr, &error)) return NO_ERROR;
  rc = from_gio(error);
  g_error_free(error);
  return rc;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosQueryTrash(PCSZ pszFile) try {
  if (pszFile == nullptr) return ERROR_INVALID_PARAMETER;
  if (*pszFile == '\0') return ERROR_FILE_NOT_FOUND;
  dos::detail::Resolved r;
  APIRET rc = dos::detail::resolve_source(pszFile, r);
  if (rc != NO_ERROR) return rc;
  if (r.comps.empty()) return ERROR_ACCESS_DENIED;
  struct stat st;
  if (lstat(r.host.c_str(), &st) != 0) return dos::detail::from_errno(errno, r.host);
  GioFile file(r.host);
  GError* error = nullptr;
  GFileInfo* info = g_file_query_info(file.file, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS,
                                      nullptr, &error);
  if (info == nullptr) {
    rc = from_gio(error);
    g_error_free(error);
    return rc;
  }
  const bool can = g_file_info_get_attribute_boolean(info, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH);
  g_object_unref(info);
  return can ? NO_ERROR : ERROR_NOT_SUPPORTED;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}
