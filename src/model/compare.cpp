// Comparison of two listings: marks every node of the first one.
#include <cstring>

#include "model.h"

namespace {

const FileNode* find_candidate(const FileNode* node, const FileNode* list, OptionWord flags) {
  // With the name bit (alone or with CRC) the candidate is the node of the same
  // name; another node that merely shares the CRC text never stands in for it.
  if (flags & COMPARE_NAME) {
    while (list && name_order(list->name, node->name) < 0) list = list->next;
    return list;
  }
  if (flags & COMPARE_CRC) {
    while (list && strcmp(list->crc, node->crc) != 0) list = list->next;
    return list;
  }
  return nullptr;
}

bool passes(const FileNode* node, const FileNode* other, OptionWord flags) {
  if ((flags & COMPARE_NAME) && name_order(node->name, other->name) != 0) return false;
  if ((flags & COMPARE_DATE) && strcmp(node->date, other->date) != 0) return false;
  if ((flags & COMPARE_SIZE) && node->size != other->size) return false;
  if ((flags & COMPARE_CRC) && strcmp(node->crc, other->crc) != 0) return false;
  return true;
}

}  // namespace

int compare_dirs(DirRecord* first, const DirRecord* second, OptionWord flags) {
  if (!first) return 1;
  const FileNode* others = second ? second->files : nullptr;
  int all_match = 1;
  for (FileNode* node = first->files; node; node = node->next) {
    node->status = FileStatus::differs;
    const FileNode* candidate = find_candidate(node, others, flags);
    if (candidate && passes(node, candidate, flags)) {
      node->status = FileStatus::matches;
    } else {
      all_match = 0;
    }
  }
  first->changed = 0;
  return all_match;
}
