// Adding fonts from plain and archive font diskettes.
#pragma once

namespace zv {

void InstallFonts(bool skipAutoConfigure);

}  // namespace zv
