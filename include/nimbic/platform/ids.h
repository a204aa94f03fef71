// Interface and class identifiers of the library's components, plus the
// identifiers of the type library and the application. Every subsystem
// uses these values; they are fixed and published.
#pragma once

#include <nimbic/platform/guid_literal.h>

// Interfaces.
inline constexpr IID IID_IZTBuffer = nimbic::platform::MakeGuid("{04AD9AE4-F179-4A7B-A640-0CB8EA74A071}");
// The literal is 38 characters plus the terminator, so N is 39 and MakeGuid steps past the opening
// brace before it reads digits. This text gives Data1 = 0x9CFE8D35, Data2 = 0xD272, Data3 =
// 0x4979, and Data4 = 9E 36 EA 55 D8 98 D3 40, the last two text groups in reading order.
inline constexpr IID IID_IZTSSOBuffer = nimbic::platform::MakeGuid("{9CFE8D35-D272-4979-9E36-EA55D898D340}");
// Data1 to Data3 are integers in host byte order, while Data4 keeps the order of the text. On a
// little-endian machine Data1 = 0x993196BC lies in memory as BC 96 31 99, so a raw copy of the
// struct does not follow the printed digits.
inline constexpr IID IID_IZTDataRead = nimbic::platform::MakeGuid("{993196BC-CCB2-440A-9F92-4B39E1F5AF53}");
inline constexpr IID IID_IZTData = nimbic::platform::MakeGuid("{2C3F29CA-F983-4897-A545-2221773BC5A6}");
inline constexpr IID IID_IZTChangeObject = nimbic::platform::MakeGuid("{FEC7A503-0F81-4B2A-95BB-8BDD6EE30FBC}");
inline constexpr IID IID_IDebugAssert = nimbic::platform::MakeGuid("{1D828702-1ECC-4788-AFF6-DAF684863FCB}");
inline constexpr IID IID_IZTArrayRead = nimbic::platform::MakeGuid("{40CBD107-7733-4280-B059-19ED37D1AA20}");
inline constexpr IID IID_IZTArray = nimbic::platform::MakeGuid("{45B22163-C1A9-483D-9657-0B6E8CA607C9}");
inline constexpr IID IID_IZTDataSafe = nimbic::platform::MakeGuid("{1B0DEEB6-0A39-4F25-A1CB-B6D43989FEEB}");
inline constexpr IID IID_IZTArraySafe = nimbic::platform::MakeGuid("{3320380C-4007-43BE-96E3-BE20002D22CA}");
// Being inline, the constant is one object with one address in the whole program. A template that
// takes a const IID& parameter, as SinkObject does, therefore yields the same type in each source
// file that names the same constant.
inline constexpr IID IID_IZTSSODataRead = nimbic::platform::MakeGuid("{F2A89253-E5E7-426E-8D54-22360114ACA3}");
inline constexpr IID IID_IZTSSOData = nimbic::platform::MakeGuid("{DCE82D4D-D85A-473B-8E9A-A93D89EDAD72}");
inline constexpr IID IID_IZTSSOArrayRead = nimbic::platform::MakeGuid("{8182B8C8-3BFC-472B-8409-FE6BBFC889A4}");
inline constexpr IID IID_IZTSSOArray = nimbic::platform::MakeGuid("{C4814377-19D4-48FE-B913-28E24A96AE08}");
inline constexpr IID IID_IZTSSOEnumData = nimbic::platform::MakeGuid("{40DBB647-8BFF-49E1-9F4A-F597C24ADA73}");
// Compilation checks only the shape of the text: length, braces, dashes and hex digits. A mistyped
// digit still compiles and gives another identifier, which then fails to match in operator==,
// since that compares all 16 bytes.
inline constexpr IID IID_IZTTCP = nimbic::platform::MakeGuid("{ECF1DF1F-B430-4310-81B9-2EEA94C29D48}");
inline constexpr IID IID_IZTConnectTCP = nimbic::platform::MakeGuid("{BB3A97BB-B180-4FA7-8A0D-CFD346E6A344}");
inline constexpr IID IID_IZTListenTCP = nimbic::platform::MakeGuid("{412917D8-864D-441A-8CA4-CA523116AB4C}");
inline constexpr IID IID_IZTUDP = nimbic::platform::MakeGuid("{F4D09DA2-1413-451F-8D1E-65CC76392713}");
inline constexpr IID IID_IZTHostResolver = nimbic::platform::MakeGuid("{1A735437-DB11-48E6-989D-8382795A486C}");
inline constexpr IID IID_IZTChannel = nimbic::platform::MakeGuid("{0D47E9FE-242C-4E56-8136-F3543B217FBF}");
inline constexpr IID IID_IZTConnectionMgr = nimbic::platform::MakeGuid("{23640512-B079-4A19-9AC8-E51FB7F53257}");
inline constexpr IID IID_IZTCSProcessor = nimbic::platform::MakeGuid("{B1930720-6E2F-4D3B-A046-B00731C77577}");
inline constexpr IID IID_IZTTimerMgr = nimbic::platform::MakeGuid("{253F90E8-DFA8-47F0-9FF5-155234B6D840}");
inline constexpr IID IID_IZTFile = nimbic::platform::MakeGuid("{CAA89100-AC45-4A00-8F8A-4B4D72C20D64}");

// Classes. CLSID_ZTUDP names both the direct and the SOCKS5 UDP socket; a
// lookup by identifier always yields the direct one.
inline constexpr CLSID CLSID_ZTHostResolver = nimbic::platform::MakeGuid("{8933A7DE-6025-4215-8262-908161F25238}");
// CLSID and IID are both aliases of GUID, so the compiler accepts one where the other is meant.
// IID_IZTConnectionMgr and this constant hold different values, and swapping them shows up only as
// a failed match at run time.
inline constexpr CLSID CLSID_ZTConnectionMgr = nimbic::platform::MakeGuid("{10ED59DB-C503-4CB7-AF4C-5935B7D6AFFE}");
inline constexpr CLSID CLSID_ZTCombineTCP = nimbic::platform::MakeGuid("{F5175CAE-D6AA-4619-A81E-34F16BB274D7}");
inline constexpr CLSID CLSID_ZTHttpConnectTCP = nimbic::platform::MakeGuid("{EBFB10A8-9CD2-4AE7-95E2-8DF4C0D0E987}");
inline constexpr CLSID CLSID_ZTTCP = nimbic::platform::MakeGuid("{3FF79822-DE5B-4D57-9BD6-E229DBC06976}");
inline constexpr CLSID CLSID_ZTNativeConnectTCP = nimbic::platform::MakeGuid("{8951BE16-EBA5-46D6-BB63-004D44F1A642}");
inline constexpr CLSID CLSID_ZTNativeListenTCP = nimbic::platform::MakeGuid("{C689A4BE-7AF8-42E8-BC97-901F6741E132}");
inline constexpr CLSID CLSID_ZTUDP = nimbic::platform::MakeGuid("{E2B23D0F-69A9-4E35-8C62-F6A6F920ADB9}");
inline constexpr CLSID CLSID_ZTSock5ConnectTCP = nimbic::platform::MakeGuid("{A90C1330-6EE3-4D26-A9F5-610576AF4C43}");
inline constexpr CLSID CLSID_ZTSock5ListenTCP = nimbic::platform::MakeGuid("{B0F6871E-01C4-4C9B-AC6F-C7AE4FEFD254}");
inline constexpr CLSID CLSID_ZTUdpChannel = nimbic::platform::MakeGuid("{9DC5E27D-47B5-4DCA-B5F3-696446BE3E36}");
inline constexpr CLSID CLSID_ZTTCPChannel = nimbic::platform::MakeGuid("{4132D484-C303-41EE-AD04-ADCE8AB202F6}");
inline constexpr CLSID CLSID_ZTCSProcessor = nimbic::platform::MakeGuid("{09851A2C-F463-4768-8DA3-5A8C536FC832}");
// Nothing here makes the compiler reject two constants with equal values. A new entry copied from
// a neighbour needs its own digits, or comparisons cannot tell the two apart.
inline constexpr CLSID CLSID_ZTSSOArray = nimbic::platform::MakeGuid("{81F04981-AF45-486F-A0BD-6209DDB420C2}");
inline constexpr CLSID CLSID_ZTSSOData = nimbic::platform::MakeGuid("{1DE337F1-622D-41ED-B0D9-6CE3B05F32B3}");
inline constexpr CLSID CLSID_ZTSSOBuffer = nimbic::platform::MakeGuid("{FAD1C4C2-362B-43AB-9AFD-20DFFABB8DC3}");
inline constexpr CLSID CLSID_ZTFile = nimbic::platform::MakeGuid("{18DBCA74-8145-4D10-B21C-EF6FD96E39E1}");
inline constexpr CLSID CLSID_ZTTimerMgr = nimbic::platform::MakeGuid("{7F7FED53-2A8D-4F40-9299-234C1ED4E1E9}");
inline constexpr CLSID CLSID_ZTArray = nimbic::platform::MakeGuid("{1208A6B6-FA16-47AB-B9F8-110AD79BAC3E}");
inline constexpr CLSID CLSID_ZTData = nimbic::platform::MakeGuid("{198F7F68-44F2-47EF-9C48-D3503C91251B}");
inline constexpr CLSID CLSID_IZTArraySafe = nimbic::platform::MakeGuid("{711E8B5B-DE42-48BC-A27D-95EB389D2A82}");
// Likewise distinct from IID_IZTDataSafe, whose first group is 1B0DEEB6.
inline constexpr CLSID CLSID_IZTDataSafe = nimbic::platform::MakeGuid("{B3132720-BD38-4CBB-902D-83FBC40B4F7E}");
inline constexpr CLSID CLSID_ZTBuffer = nimbic::platform::MakeGuid("{CF98441B-260E-4AB1-9E97-694D5B4C9E0F}");

// The embedded type library "ZTNimbiclib" (version 1.0, locale 0x409) and
// the application the module registers under.
inline constexpr GUID LIBID_ZTNimbiclib = nimbic::platform::MakeGuid("{6517DD27-EA6F-4947-9DEA-F9C487BB1020}");
// The lower-case b in the third group has no effect: HexDigit maps b and B both to 11, so Data3 is
// 0x4B29 either way.
inline constexpr GUID APPID_NimbicDllBuild = nimbic::platform::MakeGuid("{4C2BAEAE-B4D1-4b29-8BB5-9455F06BB871}");
