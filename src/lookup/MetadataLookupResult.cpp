#include "lookup/MetadataLookupResult.h"
