#pragma once

// A small organisation file as the OA web server writes it: declared "gbk", in GB18030 bytes,
// with one four-byte character (U+20BB7) in the name of user 111. Its text, decoded:
//
// <?xml version="1.0" encoding="gbk" ?>
// <org a="7" b="沃澜集团">
//  <d a="10" b="总部" c="1">
//   <u a="101" b="张三" c="3" d="1" e="1" f="9" h="h101" i="10" j="010-6666-1234" k="13800001111" l="zhangsan@corp.com"
//   m="100001" n="n101" p="card101" r="经理"/> <d a="11" b="研发部" c="0">
//    <u a="111" b="吉𠮷" c="5" d="0" e="2" h="h111" i="11" j="021-5555" k="13900002222" l="ji@corp.com" m="200002"/>
//    <u a="112" b="隐身" c="5" o="1" i="11"/>
//    <x a="113" b="不是用户"/>
//   </d>
//   <d a="12" b="行政部">
//    <u a="121" b="王五" c="12x" h="h121" i="12" o="0"/>
//   </d>
//  </d>
//  <u a="1" b="李四" c="1" i="0" m8="101,111"/>
//  <u a="101" b="张三二" c="3"/>
// </org>

namespace testsupport {

inline constexpr char kOrgXmlGbk[] =
    "<?xml version=\"1.0\" encoding=\"gbk\" ?>\n"
    "<org a=\"7\" b=\"\xce\xd6\xc0\xbd\xbc\xaf\xcd\xc5\">\n"
    " <d a=\"10\" b=\"\xd7\xdc\xb2\xbf\" c=\"1\">\n"
    "  <u a=\"101\" b=\"\xd5\xc5\xc8\xfd\" c=\"3\" d=\"1\" e=\"1\" f=\"9\" h=\"h101\" i=\"10\" j=\"010-6666-1234\" "
    "k=\"13800001111\" l=\"zhangsan@corp.com\" m=\"100001\" n=\"n101\" p=\"card101\" r=\"\xbe\xad\xc0\xed\"/>\n"
    "  <d a=\"11\" b=\"\xd1\xd0\xb7\xa2\xb2\xbf\" c=\"0\">\n"
    "   <u a=\"111\" b=\"\xbc\xaa\x95"
    "4\xb2"
    "5\" c=\"5\" d=\"0\" e=\"2\" h=\"h111\" i=\"11\" j=\"021-5555\" k=\"13900002222\" l=\"ji@corp.com\" "
    "m=\"200002\"/>\n"
    "   <u a=\"112\" b=\"\xd2\xfe\xc9\xed\" c=\"5\" o=\"1\" i=\"11\"/>\n"
    "   <x a=\"113\" b=\"\xb2\xbb\xca\xc7\xd3\xc3\xbb\xa7\"/>\n"
    "  </d>\n"
    "  <d a=\"12\" b=\"\xd0\xd0\xd5\xfe\xb2\xbf\">\n"
    "   <u a=\"121\" b=\"\xcd\xf5\xce\xe5\" c=\"12x\" h=\"h121\" i=\"12\" o=\"0\"/>\n"
    "  </d>\n"
    " </d>\n"
    " <u a=\"1\" b=\"\xc0\xee\xcb\xc4\" c=\"1\" i=\"0\" m8=\"101,111\"/>\n"
    " <u a=\"101\" b=\"\xd5\xc5\xc8\xfd\xb6\xfe\" c=\"3\"/>\n"
    "</org>\n";

} // namespace testsupport
