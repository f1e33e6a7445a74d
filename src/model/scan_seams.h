// Test seams of the scan.
#pragma once

// Called by a scan with CRCs once the listing is read and before the first
// content is read (a test changes files there). Null removes it.
void scan_set_between_passes_hook(void (*hook)(void* context), void* context);
// Called by a scan each time it has listed another 256 entries, with how many
// it has listed. Null removes it.
void scan_set_listing_hook(void (*hook)(void* context, long listed), void* context);
// Calls the between-passes hook: a tree listing's contents are read too.
void scan_between_passes();
