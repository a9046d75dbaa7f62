// Service tables: the functions a lower library calls in a higher one. The
// lower library declares the table and keeps the copy in force; the higher
// one offers its members; src/client/client_modules.cpp alone registers
// them (qsRegisterServiceTables), tests register their own.
//
// A table is a struct of pointers that names its members once:
//
//   struct fooServices {
//     int (*bar)(int x) = nullptr;
//     template <class F> static void forEachMember(F&& f) { f("bar", &fooServices::bar); }
//   };
//
// svcMerge takes the members a registration gives and keeps the others, so
// that two layers can register parts of one table apart and a partial
// registration never resets what it leaves out. svcUnbuilt names the
// members still at the not-built answer (null, or the table's stub).
//
// Registration is meant for start-up, before other threads call the table.
#pragma once

#include <string>
#include <vector>

template <class Table>
void svcMerge(Table* inForce, const Table& given) {
  Table::forEachMember([&](const char*, auto member) {
    if (given.*member != nullptr) inForce->*member = given.*member;
  });
}

// Appends "table.member" for each member of inForce that is null or equal
// to notBuilt's.
template <class Table>
void svcUnbuilt(const char* table, const Table& inForce, const Table& notBuilt,
                std::vector<std::string>* out) {
  Table::forEachMember([&](const char* name, auto member) {
    if (inForce.*member == nullptr || inForce.*member == notBuilt.*member)
      out->push_back(std::string(table) + "." + name);
  });
}
