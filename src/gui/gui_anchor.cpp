/*
 * Defines one global integer with external linkage, starting at zero.
 */
namespace sheetfold
{
int gui_library_anchor = 0;
}
