// The fuzzer reads texts only. The readers' unit also holds the functions
// that put a style on a model element or name it, and those need the whole
// catalogue model; they are never called here, so these stand-ins end the
// run should one ever be reached.

#include <cstdlib>
#include <memory>

#include "catalogue/BaseCatalog.h"
#include "catalogue/Tags.h"

int TBaseElement::GetCatalogID() const { std::abort(); }

void TBaseElement::SetStyle(std::unique_ptr<TStyleObj>) { std::abort(); }

TStyleObj& TBaseElement::EnsureStyle() { std::abort(); }
