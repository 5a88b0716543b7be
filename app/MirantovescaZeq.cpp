// The program's main routine: the application object, its title, the main window and the
// message loop until the window closes.
#include "app/Inicio.h"

int main() {
  Application().Initialize();
  Application().SetTitle("MIRANTOVESCA ZEQ");
  Application().CreateForm<TfrmInicio>();
  Application().Run();
  Application().DestroyForms();
  return 0;
}
