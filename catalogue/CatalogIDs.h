#pragma once
// The catalogues the client knows by name. Views and features name a
// catalogue by TCatalogID; the model and the wire name it by its number
// (1 to 58). Numbers 12, 25, 34, 35 and 42 to 45 have no TCatalogID.
//
// Pure tables, callable from any thread.

#include <string>

enum TCatalogID {
    cidUsers,
    cidSections,
    cidOrgs,
    cidRegions,
    cidTasksCategory,
    cidRegSkins,
    cidCurrency,
    cidSettings,
    cidMarkets,
    cidForums,
    cidFolders,
    cidKeywords,
    cidSkins,
    cidBillEmitentFolders,
    cidBillEmitents,
    cidBillBasisFolders,
    cidBillBasises,
    cidBondTypes,
    cidBondEmitents,
    cidBonds,
    cidBondFoldersSign,
    cidBondSigns,
    cidContrOrg,
    cidContrUsr,
    cidREPOFolders,
    cidREPOEmitents,
    cidREPOBasises,
    cidStockFolderEmitents,
    cidStockEmitents,
    cidStockBasisFolders,
    cidStockBasises,
    cidRealtyObjects,
    cidRealtyBasises,
    cidRealtyMetro,
    cidRealtyObjTypes,
    cidAgrProductFolders,
    cidAgrProducts,
    cidAgrBasisFolders,
    cidAgrBasises,
    cidAgrDropList,
    cidPhoneContacts,
    cidDebtEmitentFolders,
    cidDebtEmitents,
    cidDebtBasisFolders,
    cidDebtBasises,
    cidBoardGroup,
    cidBoardFolder,
    cidBoardGood,
    cidBoardBasisFolder,
    cidBoardBasises,
};

constexpr int kCatalogIDCount = cidBoardBasises + 1;  // 50

// Catalogue numbers the model itself refers to.
constexpr int kCatOrgs = 1;
constexpr int kCatUsers = 2;
constexpr int kCatRegions = 3;
constexpr int kCatRegSkins = 4;
constexpr int kCatCurrency = 5;
constexpr int kCatTasksCategory = 6;
constexpr int kCatSettings = 7;
constexpr int kCatForums = 9;
constexpr int kCatSections = 10;
constexpr int kCatKeywords = 11;
constexpr int kCatSkins = 14;
constexpr int kCatPhoneContacts = 24;
constexpr int kCatBondTypes = 26;
constexpr int kCatBonds = 28;
constexpr int kCatStocks = 47;

// The slot list of a fresh model holds numbers 0 to 58.
constexpr int kCatalogSlotCount = 59;
// The highest catalogue number the model takes. The slot list grows on
// demand past 58, but a number from a record never sizes an allocation
// beyond this: a record naming a larger one is logged and dropped.
constexpr int kMaxCatalogNumber = 1023;
// True for a number the model takes (0 to kMaxCatalogNumber).
constexpr bool IsCatalogNumberInRange(int number) { return number >= 0 && number <= kMaxCatalogNumber; }

// The catalogue number of an id; 0 for a value outside the enumeration.
int CatalogNumber(TCatalogID id);
// The id of a catalogue number; false when the number has none.
bool CatalogIDByNumber(int number, TCatalogID& id);
// The title (a Russian genitive plural, windows-1251) used in captions and
// hints; empty for a value outside the enumeration.
std::string CatalogTitle(TCatalogID id);
