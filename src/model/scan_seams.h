// Test seams of the scan.
#pragma once

// Called by a scan with CRCs once the listing is read and before the first
// content is read (a test changes files there). Null removes it.
void scan_set_between_passes_hook(void (*hook)(void* context), void* context);
