// The legal texts that `quorvex-cli licence` prints, built into the program
// so that they travel with every copy of it.
#include "qv_cli/maintenance.hpp"

namespace qv_cli::maintenance {

namespace {

// A raw string: every line break, space and quotation mark between the parentheses is printed as
// it stands, so indenting these lines to match the code would show in the output. The text starts
// right after the opening parenthesis to avoid an empty first line, and ends without a line break
// because licence_output() appends its own before the separator. A closing parenthesis directly
// followed by a double quote would end the literal early; the reverse order, as in (the
// "Software"), is harmless.
constexpr std::string_view kLicence = R"(Quorvex licence

Copyright (c) Quorvex. All rights reserved.

Quorvex, the desktop program quorvex and the command-line tool quorvex-cli,
is licensed, not sold. You may install and use this copy to plan and produce
clear aligners in your own practice or laboratory, under the terms of the
licence agreement you accepted when you obtained it. You may not copy,
modify, distribute, rent or sublicense it, or reverse engineer it except
where the law allows this in spite of this limitation.

Quorvex is a tool for qualified dental professionals. Every treatment plan,
staging and part it produces must be reviewed and approved by a qualified
clinician before it is used on a patient.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT, TO THE EXTENT THE LAW
ALLOWS.)";

// Printed after the licence, below the separator line. It also ends without a line break, since
// licence_output() adds the last one; a break here would leave an empty line at the end. The
// command it names must keep leading to kThirdParty, which licence_output() returns when the
// third_party argument is set, so renaming that option means changing this sentence too.
constexpr std::string_view kNotice = R"(Quorvex is built from open-source components, each under its own licence;
`quorvex-cli licence --third-party` prints their copyright and licence
notices.)";

// Printed alone and unchanged, which is why this text, unlike the other two, ends with its own
// line break. It has two parts that must agree: the table of components, and the licence sections
// after it. Nothing here derives the table from the build, so a new component needs a row by hand,
// and a licence not yet covered needs a section. For example, both BSD kinds share one section
// whose third clause is marked as BSD-3-Clause only, while the last section covers the long
// licences by name instead of by full text.
constexpr std::string_view kThirdParty = R"(Open-source components of Quorvex
=================================

Quorvex is built with the following components. Their copyright holders and
licences are listed here; the licence texts follow.

nlohmann/json          Copyright (c) 2013-2022 Niels Lohmann           MIT
CLI11                  Copyright (c) 2017-2022 University of Cincinnati BSD-3-Clause
{fmt}                  Copyright (c) 2012-present Victor Zverovich     MIT
spdlog                 Copyright (c) 2016 Gabi Melman                  MIT
date                   Copyright (c) 2015-2017 Howard Hinnant          MIT
stb_image              Sean Barrett                                    MIT or public domain
nanoflann              Copyright (c) 2008-2009 Marius Muja, David G. Lowe;
                       2011-2022 Jose Luis Blanco                      BSD-2-Clause
libzip                 Copyright (c) 1999-2020 Dieter Baron and Thomas Klausner
                                                                       BSD-3-Clause
zlib                   Copyright (c) 1995-2022 Jean-loup Gailly and Mark Adler
                                                                       Zlib
libpng                 Copyright (c) 1995-2022 The PNG Reference Library Authors
                                                                       libpng-2.0
FreeType               Copyright (c) 1996-2022 David Turner, Robert Wilhelm
                       and Werner Lemberg                              FTL
SGI GLU                Copyright (c) 1991-2000 Silicon Graphics, Inc.  SGI-B-2.0
oneTBB                 Copyright (c) 2005-2022 Intel Corporation        Apache-2.0
Eigen                  Copyright (c) Eigen authors                     MPL-2.0
OpenSSL                Copyright (c) 1998-2023 The OpenSSL Project Authors
                                                                       Apache-2.0
curl                   Copyright (c) 1996-2023 Daniel Stenberg and contributors
                                                                       curl
libsodium              Copyright (c) 2013-2023 Frank Denis             ISC
sdbus-c++              Copyright (c) 2016-2021 Kistler Instrumente AG  LGPL-2.1-or-later
                       (linked dynamically; you may replace the library)
B612 Mono (subset)     Copyright 2012 AIRBUS, 2012-2019 Laurent Spaggiari,
                       2019 Thomas Paillot                             OFL-1.1

-----------------------------------------------------------------------------
MIT

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.

-----------------------------------------------------------------------------
BSD-2-Clause and BSD-3-Clause

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions are met:

1. Redistributions of source code must retain the above copyright notice,
   this list of conditions and the following disclaimer.
2. Redistributions in binary form must reproduce the above copyright notice,
   this list of conditions and the following disclaimer in the documentation
   and/or other materials provided with the distribution.
3. (BSD-3-Clause only) Neither the name of the copyright holder nor the names
   of its contributors may be used to endorse or promote products derived
   from this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS"
AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE
ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE
LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS
INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN
CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)
ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
POSSIBILITY OF SUCH DAMAGE.

-----------------------------------------------------------------------------
ISC

Permission to use, copy, modify, and/or distribute this software for any
purpose with or without fee is hereby granted, provided that the above
copyright notice and this permission notice appear in all copies.

THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES
WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR
ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF
OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.

-----------------------------------------------------------------------------
Zlib

This software is provided 'as-is', without any express or implied warranty.
In no event will the authors be held liable for any damages arising from the
use of this software.

Permission is granted to anyone to use this software for any purpose,
including commercial applications, and to alter it and redistribute it
freely, subject to the following restrictions:

1. The origin of this software must not be misrepresented; you must not
   claim that you wrote the original software. If you use this software in
   a product, an acknowledgment in the product documentation would be
   appreciated but is not required.
2. Altered source versions must be plainly marked as such, and must not be
   misrepresented as being the original software.
3. This notice may not be removed or altered from any source distribution.

-----------------------------------------------------------------------------
curl

Permission to use, copy, modify, and distribute this software for any
purpose with or without fee is hereby granted, provided that the above
copyright notice and this permission notice appear in all copies.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT OF THIRD PARTY RIGHTS.
IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE
USE OR OTHER DEALINGS IN THE SOFTWARE.

Except as contained in this notice, the name of a copyright holder shall not
be used in advertising or otherwise to promote the sale, use or other
dealings in this Software without prior written authorization of the
copyright holder.

-----------------------------------------------------------------------------
libpng-2.0, FTL, SGI-B-2.0, Apache-2.0, MPL-2.0, LGPL-2.1, OFL-1.1

The libpng licence (PNG Reference Library License version 2), the FreeType
Project License, the SGI Free Software License B 2.0, the Apache License 2.0,
the Mozilla Public License 2.0, the GNU Lesser General Public License 2.1 and
the SIL Open Font License 1.1 are long texts; each ships with the component's
sources, and the Apache, MPL and LGPL texts are also at
https://www.apache.org/licenses/LICENSE-2.0, https://mozilla.org/MPL/2.0/ and
https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html. The source code of
the MPL-2.0 and LGPL components is available from their projects, unchanged.
)";

}  // namespace

// The view points into a string literal, which lives as long as the program, so callers may keep
// it without copying and have nothing to free. It cannot fail and reads no file, so the text is
// available wherever the program runs. A caller that prints it alone has to add the final line
// break.
std::string_view licence_text() { return kLicence; }
// Keeps the short notice apart from the licence so that the caller chooses the separator between
// them; licence_output() puts a line of three dashes and an empty line there. The constants have
// internal linkage, so these three functions are the only way to the texts from other source
// files.
std::string_view notice_text() { return kNotice; }
// Hands out the full text without a copy; licence_output() makes one only because it returns an
// owned string. Unlike the other two texts it needs nothing added before printing.
std::string_view third_party_text() { return kThirdParty; }

}  // namespace qv_cli::maintenance
