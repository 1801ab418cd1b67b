#pragma once
// Checks of encapsulated pixel data that DCMTK's decoders leave out: a damaged file must give
// "no picture", not a decoder reading outside its buffers.
#include <dcmtk/dcmdata/dcxfer.h>

class DcmDataset;

namespace dicom {

// True when the compressed pixel data of the data set, stored in transfer syntax xfer, is laid
// out so that a decoder can take its first frame: fragments present, none empty, a basic offset
// table inside the fragments, and for RLE a header whose segments (1 to 15) start after it, rise,
// and begin inside the frame's fragment.
bool EncapsulatedFramesAreSound(DcmDataset& dataset, E_TransferSyntax xfer);

}  // namespace dicom
