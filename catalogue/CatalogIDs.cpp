/*
 * Translates between a catalogue's id, its number and its title through one constant table whose
 * row index is the id. Going from an id is a bounds-checked array access, and going from a number
 * is a linear search that returns the index found. The rows carry no id of their own, so a new
 * enumerator needs its row at the same position.
 */
#include "catalogue/CatalogIDs.h"

#include "platform/core/cp1251.h"

namespace {

struct TCatalogEntry {
    int number;
    const char* title;  // UTF-8 here, windows-1251 when handed out
};

// In TCatalogID order.
const TCatalogEntry kCatalogs[kCatalogIDCount] = {
    {2, "пользователей"},
    {10, "отделов"},
    {1, "организаций"},
    {3, "регионов"},
    {6, "категорий задач"},
    {4, "регистрационных шаблонов"},
    {5, "валют"},
    {7, "установок"},
    {8, "рынков"},
    {9, "форумов"},
    {13, "папок"},
    {11, "ключевых слов"},
    {14, "шаблонов"},
    {19, "папок эмитентов"},
    {20, "эмитентов"},
    {21, "папок признаков"},
    {22, "признаков"},
    {26, "типов облигаций"},
    {27, "эмитентов облигаций"},
    {28, "облигаций"},
    {29, "папок признаков облигации"},
    {30, "признаков облигации"},
    {40, "организаций контрагентов"},
    {41, "контрагентов"},
    {33, "папок инструментов РЕПО"},
    {31, "инструментов РЕПО"},
    {32, "признаков РЕПО"},
    {46, "папок эмитентов акций"},
    {47, "эмитентов акций"},
    {48, "групп признаков акций"},
    {49, "признаков акций"},
    {36, "объектов недвижимости"},
    {38, "признаков недвижимости"},
    {37, "станций метро"},
    {39, "типов объектов"},
    {15, "групп товаров"},
    {16, "товаров"},
    {17, "групп зерновых признаков"},
    {18, "зерновых признаков"},
    {23, "служебных списков свойств товаров"},
    {24, "телефонных контактов"},
    {50, "папок видов активов и долгов"},
    {51, "видов активов и идолгов"},
    {52, "папок признаков активов"},
    {53, "признаков"},
    {54, "групп товаров"},
    {55, "папок товаров"},
    {56, "товаров"},
    {57, "папок признаков"},
    {58, "признаков"},
};

}  // namespace

int CatalogNumber(TCatalogID id)
{
    const int i = static_cast<int>(id);
    // 0 can stand for "no catalogue" because no row has that number.
    if (i < 0 || i >= kCatalogIDCount) return 0;
    return kCatalogs[i].number;
}

bool CatalogIDByNumber(int number, TCatalogID& id)
{
    // Number 10 is found in row 1 and gives cidSections. On a miss `id` keeps the value the caller
    // put there.
    for (int i = 0; i < kCatalogIDCount; ++i) {
        if (kCatalogs[i].number == number) {
            id = static_cast<TCatalogID>(i);
            return true;
        }
    }
    return false;
}

std::string CatalogTitle(TCatalogID id)
{
    const int i = static_cast<int>(id);
    if (i < 0 || i >= kCatalogIDCount) return {};
    // Titles are not unique: numbers 22, 53 and 58 share one, so a title cannot identify a
    // catalogue.
    return W(kCatalogs[i].title);
}
