#include "document/CqvpDocument.h"

// The typed root points into the tree the base destroys.
CqvpDocument::~CqvpDocument() = default;
