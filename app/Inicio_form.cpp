// The main window as it is stored: every component with its settings.
#include "app/Inicio.h"

#include "platform/os/SysFile.h"

// Builds the main window in code and connects its buttons. The constructor takes the program
// folder, sets size and font, and has CreateComponents make the children before the tab order is
// worked out. Clicks reach the form's own methods through lambdas that capture the form, and the
// two file pickers share one open dialog while each fills its own box. The global frmInicio refers
// to the first window built while none was set, and that window's destructor clears it.
TfrmInicio* frmInicio = nullptr;

namespace {

TFontSpec WindowFont() { return TFontSpec{"MS Sans Serif", -11, false}; }
TFontSpec ReportFont() { return TFontSpec{"Courier New", -11, true}; }

}  // namespace

TfrmInicio::TfrmInicio(TComponent* AOwner) : TForm(AOwner), program_dir_(ProgramFolder()) {
  SetName("frmInicio");
  SetCaption("ORVEN - Dalvorante do Seguro Mirantovesca - 2024");
  SetBounds(421, 132, 659, 510);
  // The stored positions were laid out in the client area that 659 x 510 leaves inside thin
  // borders; the anchored controls keep their distances to its edges at any size, and no
  // smaller size would leave every control whole.
  SetClientSize(651, 483);
  SetMinClientSize(651, 483);
  SetFont(WindowFont());
  SetShowHint(true);
  CreateComponents();
  // Runs after CreateComponents because the tab numbers are set on the controls while they are
  // made.
  UpdateTabOrder();
  // A second window built while the first still lives leaves the global alone.
  if (!frmInicio) frmInicio = this;
}

TfrmInicio::~TfrmInicio() {
  // The comparison keeps the end of a second window from clearing the pointer to the first.
  if (frmInicio == this) frmInicio = nullptr;
}

// The closing separator is needed because Run::LoadRules joins file names straight onto the
// folder, as in dir + "tabelas.dbf".
void TfrmInicio::SetProgramDir(const AnsiString& Dir) { program_dir_ = IncludeTrailingPathDelimiter(Dir); }

// The order of creation is the order in which Components(i) returns them, and a test compares that
// list name by name, so the tables stay interleaved with the visible controls.
void TfrmInicio::CreateComponents() {
  tbDados = NewTable("tbDados", true);
  rwdEstrutTab = NewMemTable("rwdEstrutTab");

  Openfile = new TOpenDialog(this);
  Openfile->SetName("Openfile");

  Label3 = new TLabel(this);
  Label3->SetName("Label3");
  Label3->SetBounds(4, 4, 86, 13);
  Label3->SetCaption("Arquivo de Riscos");

  edArqRisco = new TEdit(this);
  edArqRisco->SetName("edArqRisco");
  edArqRisco->SetBounds(4, 19, 445, 21);
  edArqRisco->SetHint("Local e nome do arquivo de riscos");
  edArqRisco->SetTabOrder(0);
  // The link needs both objects, so it follows the edit; assistive tools then read the label's
  // caption as the name of the box.
  Label3->SetFocusControl(edArqRisco);

  Label4 = new TLabel(this);
  Label4->SetName("Label4");
  Label4->SetBounds(4, 47, 93, 13);
  Label4->SetCaption("Arquivo de Sinistros");

  edArqSinistro = new TEdit(this);
  edArqSinistro->SetName("edArqSinistro");
  edArqSinistro->SetBounds(4, 62, 445, 21);
  edArqSinistro->SetHint("Local e nome do arquivo de sinistros");
  edArqSinistro->SetTabOrder(1);
  Label4->SetFocusControl(edArqSinistro);

  SpeedButton3 = new TSpeedButton(this);
  SpeedButton3->SetName("SpeedButton3");
  // The numbers run against the rows: SpeedButton3 stands beside the claims box at 62,
  // SpeedButton4 beside the risks box at 19.
  SpeedButton3->SetBounds(455, 62, 22, 22);
  SpeedButton3->SetHint("Defina o arquivo de sinistros");
  SpeedButton3->SetGlyph(sgOpenFile);
  SpeedButton3->OnClick = [this](TObject* s) { SpeedButton3Click(s); };

  SpeedButton4 = new TSpeedButton(this);
  SpeedButton4->SetName("SpeedButton4");
  SpeedButton4->SetBounds(455, 19, 22, 22);
  SpeedButton4->SetHint("Defina o arquivo de riscos");
  SpeedButton4->SetGlyph(sgOpenFile);
  SpeedButton4->OnClick = [this](TObject* s) { SpeedButton4Click(s); };

  btnOk = new TBitBtn(this);
  btnOk->SetName("btnOk");
  btnOk->SetBounds(526, 4, 90, 25);
  // Tied to the right edge, the button keeps its distance to it: at a client width of 900 it moves
  // by 900 - 651 = 249, from 526 to 775.
  btnOk->SetAnchors({akTop, akRight});
  btnOk->SetCaption("&Criticar");
  btnOk->SetHint("Critica os arquivos selecionados");
  btnOk->SetDefault(true);
  btnOk->SetGlyph(sgApply);
  btnOk->SetTabOrder(2);
  btnOk->OnClick = [this](TObject* s) { btnOkClick(s); };

  btnFechar = new TBitBtn(this);
  btnFechar->SetName("btnFechar");
  btnFechar->SetBounds(526, 67, 121, 25);
  btnFechar->SetAnchors({akTop, akRight});
  btnFechar->SetCaption("&Fechar");
  btnFechar->SetHint("Sai do programa");
  // No OnClick is set for this button; the close kind is what makes a click close the window.
  btnFechar->SetKind(bkClose);
  btnFechar->SetGlyph(sgClose);
  btnFechar->SetTabOrder(3);

  rwdAnexos = NewMemTable("rwdAnexos");
  tbTabelas = NewTable("tbTabelas", false);
  tbAnexos = NewTable("tbAnexos", false);

  edLog = new TMemo(this);
  edLog->SetName("edLog");
  edLog->SetBounds(4, 99, 642, 380);
  // Held at all four edges, the memo takes up the whole growth: a 900 x 700 client area stretches
  // it from 642 x 380 to 891 x 597.
  edLog->SetAnchors({akLeft, akTop, akRight, akBottom});
  edLog->SetHint("Resultado do teste");
  edLog->SetReadOnly(true);
  edLog->SetScrollBars(ssBoth);
  // Without wrapping, a long report line stays on one row and is reached by the horizontal scroll
  // bar, and the fixed-pitch font keeps columns aligned.
  edLog->SetWordWrap(false);
  edLog->SetFont(ReportFont());
  edLog->SetTabOrder(4);

  btnExporta = new TBitBtn(this);
  btnExporta->SetName("btnExporta");
  btnExporta->SetBounds(526, 35, 121, 25);
  btnExporta->SetAnchors({akTop, akRight});
  btnExporta->SetCaption("Exporta Resultado");
  btnExporta->SetHint("Exporta para TXT");
  btnExporta->SetGlyph(sgSave);
  btnExporta->SetTabOrder(5);
  btnExporta->OnClick = [this](TObject* s) { btnExportaClick(s); };

  rwdTabelas = NewMemTable("rwdTabelas");
  tbRiscos = NewTable("tbRiscos", true);
  tbSinistros = NewTable("tbSinistros", true);
  tbDadosQup = NewTable("tbDadosQup", false);

  ProgressBar = new TProgressBar(this);
  ProgressBar->SetName("ProgressBar");
  ProgressBar->SetBounds(494, 4, 13, 88);
  ProgressBar->SetOrientation(pbVertical);
  ProgressBar->SetRange(0, 100);
  ProgressBar->SetPosition(0);
  ProgressBar->SetTabOrder(6);

  SaveDialog1 = new TSaveDialog(this);
  SaveDialog1->SetName("SaveDialog1");
  SaveDialog1->SetDefaultExt("txt");
  SaveDialog1->SetFileName("*.txt");
  SaveDialog1->SetInitialDir("c:\\");
  SaveDialog1->SetTitle("Exporta resultado ZEQ");

  btnAjuda = new TBitBtn(this);
  btnAjuda->SetName("btnAjuda");
  btnAjuda->SetBounds(622, 4, 25, 25);
  btnAjuda->SetAnchors({akTop, akRight});
  btnAjuda->SetHint("Ajuda");
  btnAjuda->SetGlyph(sgHelp);
  btnAjuda->SetTabOrder(7);
  btnAjuda->OnClick = [this](TObject* s) { btnAjudaClick(s); };
}

void TfrmInicio::SpeedButton4Click(TObject*) {
  // A cancelled dialog returns false, so a path typed by hand survives.
  if (Openfile->Execute()) edArqRisco->SetText(Openfile->FileName());
}

void TfrmInicio::SpeedButton3Click(TObject*) {
  // This is the same dialog object as for the risks file, so a setting changed on it for one
  // picker also affects the other.
  if (Openfile->Execute()) edArqSinistro->SetText(Openfile->FileName());
}
