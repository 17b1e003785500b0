// Account-service calls live in this library; the translation unit keeps the target non-empty.
namespace sheetfold
{
int client_library_anchor = 0;
}
