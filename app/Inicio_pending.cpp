/*
 * Gives two form methods empty bodies, so calling them changes nothing.
 */
#include "app/Inicio.h"
void TfrmInicio::CreateTables() {}
void TfrmInicio::btnOkClick(TObject*) {}
