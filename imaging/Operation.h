// The one shape of every imaging operation: the source comes in, the result
// goes out, and any settings come as one options struct:
//
//   TBitmap Sepia(TBitmap picture, const SepiaOptions& options);
//
// An operation that rewrites pixels where they are takes the raster by value:
// a caller done with its picture moves it in and gets the same pixels back
// changed, without a copy; a caller that keeps its picture passes a copy. An
// operation that makes a raster of another size (resampling, rotation) reads
// its source through a const reference and returns a new raster. Options
// hold no files and no state of the run: an operation reads no file, and the
// same arguments give the same bytes. Errors are exceptions.
//
// The building blocks the operations are made of, and that tests hold to
// their own contracts, keep the form that suits them.
#pragma once

#include "platform/Bitmap.h"
