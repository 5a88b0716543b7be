/*
 * Turns the figures gathered for one data file into lines of the report memo. WriteFileBlock
 * appends the header, rule rows, OUTROS counts, comparison and combination counters in that order,
 * with IsRisks choosing the wording. The small formatters build the cells from the global format
 * settings, so those must be set before any call.
 */
#include "app/Report.h"

#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

namespace report {

AnsiString Ruler() { return AnsiString(80, '='); }

AnsiString Column(const AnsiString& Text, std::size_t Width) {
  // Both sizes are unsigned, so without this test a 6-byte text in a width of 5 would wrap to a
  // huge count.
  return Text.size() >= Width ? Text : Text + AnsiString(Width - Text.size(), ' ');
}

AnsiString Grouped(double Value, int Decimals) { return FloatToStrF(Value, ffNumber, 15, Decimals); }

// Five significant digits are just enough for 100,00.
AnsiString Fixed2(double Value) { return FloatToStrF(Value, ffFixed, 5, 2); }

// Total must not be zero; WriteFileBlock returns early when no records were read. 3 of 200 gives
// 300 / 200, written 1,50.
AnsiString Share(std::int64_t Count, std::int64_t Total) {
  const std::int64_t product = qd::CheckedMul<std::int64_t>(Count, 100);
  return Grouped(static_cast<double>(product) / static_cast<double>(Total), 2);
}

AnsiString CompanyLine(const AnsiString& Code, const AnsiString& Name) {
  return "Empresa: " + Code + " - " + Name;
}

namespace {

AnsiString Modality(int m) {
  switch (m) {
    case 0: return "Residencial";
    // The í is one byte in Windows-1252, so Column adds 5 blanks; two-byte UTF-8 would get 4 and
    // shift the row.
    case 1: return Win1252("Condomínio");
    default: return "Empresarial";
  }
}

void Comparison(TMemoLines& L, const FileBlock& b) {
  for (int m = 0; m < 3; ++m) {
    const double reported = b.Reported[static_cast<std::size_t>(m)];
    const double sum = b.Sums[static_cast<std::size_t>(m)];
    // A reported zero allows no relative difference, even when the sum is zero too. Otherwise 1000
    // reported and 1100 summed give 10,00, computed from the values before they are rounded for
    // display.
    const AnsiString diff = reported == 0.0 ? AnsiString("div por zero")
                                            : Grouped((sum - reported) / reported * 100.0, 2);
    L.Add(Column(Modality(m), 15) + Column(Grouped(reported, 0), 25) + Column(Grouped(sum, 0), 25) + diff);
  }
}

void CombinationLines(TMemoLines& L, const FileBlock& b) {
  for (int k = 1; k <= TCombinationArray<std::int32_t>::Count; ++k) {
    // Counters must be set once the file has records. The share is of FileCount, not RecordCount:
    // 5 of 200 gives 2,50.
    const std::int32_t n = (*b.Counters)[k];
    L.Add(Win1252("Crítica ") + IntToStr(k) + " - " + Criticas[k]);
    L.Add(IntToStr(n) + AnsiString(8, ' ') +
          Fixed2(static_cast<double>(n) / static_cast<double>(b.FileCount) * 100.0) + " %");
  }
}

void Header(TMemoLines& L) {
  // Pads the titles to the widths used in Comparison: 10 + 5 = 15, 9 + 16 = 25, 13 + 12 = 25.
  L.Add("Modalidade" + AnsiString(5, ' ') + "Valor QUP" + AnsiString(16, ' ') + "Valor Arquivo" +
        AnsiString(12, ' ') + Win1252("Diferença (%)"));
}

// The three conditions under which the company must justify a difference.
void Conditions(TMemoLines& L) {
  L.Add(Win1252("1 - A diferença, em módulo, for maior que 10%"));
  L.Add(Win1252("2 - Existir valor no arquivo, mas não no QUP"));
  L.Add(Win1252("3 - Não existir valor no arquivo, mas existir no QUP"));
}

}  // namespace

void WriteFileBlock(TMemoLines& L, const FileBlock& b) {
  L.Add(Ruler());
  // The third line must exist beforehand; with only two lines, the ruler just added would be the
  // one replaced.
  L.SetStrings(2, CompanyLine(b.CompanyCode, b.CompanyName));
  L.Add("Arquivo: " + b.FileName);
  L.Add("Total de Registros: " + IntToStr(b.FileCount));
  L.Add("");
  L.Add("Tabela" + AnsiString(14, ' ') + "Campo" + AnsiString(15, ' ') + "ErroNulo" + AnsiString(2, ' ') + "%" +
        AnsiString(9, ' ') + "ErroDom" + AnsiString(3, ' ') + "%" + AnsiString(9, ' '));
  // Stops before the shares, which divide by RecordCount, and before Counters is read.
  if (b.RecordCount <= 0) {
    L.Add("");
    L.Add("Arquivo sem registros.....");
    return;
  }
  for (const FieldErrors& f : b.Fields) {
    L.Add(Column(f.TableName, 20) + Column(Trim(f.Campo), 20) + Column(IntToStr(f.ErroNulo), 10) +
          Column(Share(f.ErroNulo, b.RecordCount) + "%", 10) + Column(IntToStr(f.ErroDom), 10) +
          Column(Share(f.ErroDom, b.RecordCount) + "%", 10));
  }
  L.Add(Ruler());
  L.Add("");
  L.Add("Quantidade de registros com o valor OUTROS no campo Classe: " + IntToStr(b.ClassCount));
  L.Add("Quantidade de registros com o valor OUTROS no campo Cobertura: " + IntToStr(b.CoverageCount));
  if (b.IsRisks) {
    L.Add("Quantidade de registros com o valor OUTROS no campo Tipo_Franq: " + IntToStr(b.DeductibleCount));
    L.Add(Ruler());
    L.Add("");
    L.Add(Win1252("Teste de Prêmios Emitidos:"));
    Header(L);
    L.Add("");
    Comparison(L, b);
    L.Add("");
    L.Add(Ruler());
    L.Add("");
    L.Add(Win1252("Críticas no arquivo de Riscos"));
    CombinationLines(L, b);
    L.Add(Ruler());
    L.Add(Win1252("Observações:"));
    // The period is fixed in the text and is not taken from the block.
    L.Add(Win1252("O item Total informado de Prêmios considera somente as apólices com início de "
                  "vigência no período considerado: 01/01/2023 a 31/12/2023"));
    L.Add(Win1252("A companhia deverá apresentar justificativas para as difereças em relação ao "));
    L.Add(Win1252("QUP, em anexo a este relatório, quando:"));
    Conditions(L);
  } else {
    L.Add(Ruler());
    L.Add("");
    L.Add("Teste de Sinistros Pagos:");
    Header(L);
    L.Add("");
    Comparison(L, b);
    L.Add(Ruler());
    L.Add("");
    L.Add(Win1252("Críticas no arquivo de Sinistros"));
    CombinationLines(L, b);
    L.Add(Ruler());
    L.Add("");
    L.Add(Win1252("Observações:"));
    L.Add(Win1252("A companhia deverá apresentar justificativas para as difereças em relação ao QUP,"));
    L.Add(Win1252("em anexo a este relatório, quando:"));
    Conditions(L);
    L.Add(Win1252("As justificativas devem ser baseadas em valores, não apenas em caráter subjetivo."));
  }
}

}  // namespace report
