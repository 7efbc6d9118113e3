// A self-check for tests and screenshots, inert unless GIFPLAYER_PROBE names an output file:
// the player then clicks "Gif abspielen" itself (unless a file was named on the command line,
// which plays by itself), waits until the image area has changed (at most five seconds), saves
// what the image area shows to that file as BMP, prints
//   probe: changes=<N> painters=<M>
// and closes its window, after GIFPLAYER_PROBE_LINGER_MS milliseconds when that is set.
// Error dialogs are printed as "dialog: <message>" instead of waiting for a user.
#pragma once

void StartSelfCheckIfAsked();
