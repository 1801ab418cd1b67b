#pragma once
// The X11 CLIPBOARD served straight from the offer's PNG bytes, on the toolkit's own connection.
// GTK's clipboard copies the bytes on the UI thread for every paste and must answer at once, so a
// paste that came before the encoding had ended held the window up; here a request waits for the
// encoding without blocking anything, and the bytes go out in chunks (ICCCM INCR) as the reader
// takes them.
#include <memory>

namespace marrowet {

class ClipboardOffer;

// Whether the program's display is X11 (and this owner serves its clipboard).
bool X11ClipboardAvailable();

// Takes the clipboard for offer; false when the display refused. The previous offer, if any, is
// dropped (transfers still running finish with it).
bool X11OfferOnClipboard(std::shared_ptr<ClipboardOffer> offer);

// The offer this program serves, or null once another client owns the clipboard.
std::shared_ptr<ClipboardOffer> X11CurrentOffer();

// Whether the display says this program owns the clipboard (a round trip).
bool X11HoldsClipboard();

// Gives the clipboard up when this program owns it.
void X11WithdrawFromClipboard();

}  // namespace marrowet
