// The public types as callers compile them, for the ABI baseline. The
// library's exported functions reach most of them, but DeleteIndexEntry only
// as the element type of a std::list, which abidiff does not look into. This
// function takes each type directly, so that its fields, size and virtual
// table are part of this small library's ABI and of its baseline.
#include "DeleteIndexFileParserBase.h"
#include "EvEvent.h"
#include "TQIndexMetaDataFile.h"

__attribute__((visibility("default"))) void TqIndexPublicTypes(TQIndexMetaDataFile*,
                                                               DeleteIndexFileParserBase*,
                                                               SAPDeleteIndexParser*,
                                                               DeleteIndexEntry*, EvEvent*) {}
