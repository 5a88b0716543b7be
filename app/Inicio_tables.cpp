// The window's data components with their stored settings: six DBF tables opened read-only
// and exclusive, and three memory tables that each run defines anew.
#include "app/Inicio.h"
#include "dbf/table/QdDBFDataSet.h"
#include "memtable/rwdMemTable.h"

TQdDBFNTX* TfrmInicio::NewTable(const char* name, bool setDeleted) {
  auto* t = new TQdDBFNTX(this);
  t->SetName(name);
  t->SetStorageType(pstFile);
  t->AccessMode()->SetAccessMode(16);  // read, exclusive
  t->SetBufferSize(4096);
  t->SetWaitBusyRes(3000);
  t->SetCreateNow(false);
  t->SetDbfVersion(xBaseIII);
  t->SetLobBlockSize(512);
  t->SetLockProtocol(lpClipperLock);
  t->SetLobLockProtocol(lpClipperLock);
  t->SetTrimCType(false);
  t->SetTrimInLocate(false);
  t->SetFastPostRecord(false);
  t->SetLookupOptions({});
  t->FoxTableFlag()->SetTableFlag(0);
  t->SetSetDeleted(setDeleted);
  return t;
}

TrwdMemTable* TfrmInicio::NewMemTable(const char* name) {
  auto* m = new TrwdMemTable(this);
  m->SetName(name);
  m->SetDesignActivation(true);
  m->SetAttachedAutoRefresh(false);
  m->SetAttachMaxCount(1);
  m->SetAutoCalcFields(false);
  m->SetRecalcOnFetch(false);
  m->SetSortOptions({});
  m->SetFilterOptions({});
  m->SetPersistentBackup(false);
  m->SetProgressFlags({mtpcLoad, mtpcSave, mtpcCopy});
  m->SetLoadedCompletely(false);
  m->SetSavedCompletely(false);
  m->SetLocaleID(1024);
  return m;
}
