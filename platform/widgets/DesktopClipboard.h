// The platform clipboard bridged to the desktop's (QClipboard) while Qt runs.
#pragma once

#include <QByteArray>
#include <QImage>

// Registered formats travel under a MIME type ("GIF Image" as image/gif with exactly its
// bytes), CF_BITMAP as an image; what another program put there comes back through the same
// formats. Data placed between opening and closing the clipboard reaches the desktop on close.
void ConnectDesktopClipboard();
// Brings back the in-process clipboard.
void DisconnectDesktopClipboard();

// The bitmap form a picture travels in (a BMP file): a picture of at most 256 colours as an
// indexed one with exactly those colours, so that a GIF taking it keeps them; empty when the
// picture cannot be written.
QByteArray BitmapFormOf(QImage Picture);
