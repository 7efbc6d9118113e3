// The platform clipboard bridged to the desktop's (QClipboard) while Qt runs.
#pragma once

// Registered formats travel under a MIME type ("GIF Image" as image/gif with exactly its
// bytes), CF_BITMAP as an image; what another program put there comes back through the same
// formats. Data placed between opening and closing the clipboard reaches the desktop on close.
void ConnectDesktopClipboard();
// Brings back the in-process clipboard.
void DisconnectDesktopClipboard();
