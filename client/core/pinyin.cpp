/*
 * Turns a name into the strings of initials under which it can be found. A packed text of
 * characters with several readings is unpacked into a hash on first use, and that hash is asked
 * before the table of single initials. Each character that has letters extends the combinations
 * gathered so far, and one without letters is passed over.
 */
#include "core/pinyin.h"

#include "core/pinyin_table_data.h"

#include <QHash>
#include <QStringList>
#include <QStringView>

namespace {

// Characters with several readings: each with the initials of its readings, in the order the
// combinations are built (the first is not always the initials table's letter).
constexpr char16_t kPolyphones[] = u"丁DZ 万WM 且QJ 乐YL 乘SC 乜NM 乾QG 亟QJ 仇QC 仡YG 会KH 传ZC 伺SC 伽QJG "
                                   u"佃TD 佚YD 佴NE 侗TD 侥YJ 侧CZ 便PB 俞YS 俟SQ 傀KG 其QJ 兹ZC 冯PF 凹AW 刨PB "
                                   u"券XQ 刹SC 剡YS 剿JC 勺SB 匙SC 匹YP 区QO 卒ZC 单SDC 卡QK 厂CA 厕SC 厦XS "
                                   u"参SC 句JG 叨TD 召ZS 叶YX 吁YX 合HG 吓XH 吡PB 否PF 吭KH 呃E 呆DA 呔TD 呕O "
                                   u"呲ZC 呵KHA 咀ZJ 咖KG 咯LKG 咳KH 哎A 哗YH 哦WOE 唉A 唔WN 唬XH 啊A 喋ZD 喏RN "
                                   u"喔WO 喳ZC 嗄SA 嗌YA 嗒TD 嗳A 嘏JG 嘘XS 嘬ZC 嘲ZC 嘿MH 噱XJ 嚣XA 囝NJ 囤TD "
                                   u"圈JQ 圜YH 圩XW 圻YQ 均YJ 坏PH 坻DC 垌TD 埔PB 埤PB 堆ZD 堕DH 堡PB 塔TD 壳KQ "
                                   u"夯HB 夹JG 奇QJ 契XQ 姥ML 娩WM 宿SX 将QJ 尉YW 尢YW 尾YW 尿SN 屏PB 属ZS 屯ZT "
                                   u"屹YG 峒TD 峙ZS 峤QJ 嵌QK 巷XH 帱DC 幢ZC 广GA 廑QJ 弄NL 弹TD 强QJ 彷PF 忪ZS "
                                   u"恫TD 恶WE 悝LK 慝TN 戆ZG 戌XQ 戏XH 扁PB 扒PB 扛KG 扳PB 折ZS 拂FB 拗NA 括KG "
                                   u"拽ZY 挝WZ 挟XJ 挨A 捱A 掸SD 掺SC 提TD 撮ZC 攒ZC 於YW 无WM 暴PB 曝PB 曳ZY "
                                   u"曾CZ 朝ZC 期QJ 术ZS 杓SB 枞ZC 枸JG 柁TD 柜JG 查CZ 栅ZS 栎YL 栖XQ 栝KG 校XJ "
                                   u"桧HG 椎ZC 椹ZS 楂ZC 楷KJ 槛KJ 欹YQ 歙XS 殖ZS 氏ZS 汤TS 沈SC 沌ZD 沓TD 沤O "
                                   u"泊PB 泌MB 泷SL 泺PL 浅QJ 浍KH 浒HX 浚XJ 涌YC 涡WG 渑SM 湫QJ 溃KH 溱ZQ 漯TL "
                                   u"澄DC 澹TD 瀑PB 炅JG 炔QG 炮PB 焘TD 焯ZC 熬A 犍QJ 率SL 玢FB 町TD 畜CX 番PF "
                                   u"疋YSP 疟YN 瘕XJ 盛SC 省SX 瞧YQ 瞿QJ 矜QJG 石SD 砉XH 硌LG 磅PB 祢NM 祭JZ "
                                   u"禅SC 种ZC 秘MLB 稽JQ 窨YX 筠YJ 粘ZN 粥ZY 系XJ 繁PF 繇ZY 红HG 纤XQ 纥HG "
                                   u"纶LG 给GJ 绨TD 缉QJ 缏PB 缲ZSQ 缴JZ 翟ZD 耙PB 脯PF 腊XL 腌YA 膀PB 臭CX "
                                   u"般BP 舵TD 艾YA 芒WM 芘PB 芥JG 苎ZN 苕TS 苣QJ 茄QJ 茈ZC 茜XQ 荑YT 荠QJ 荤XH "
                                   u"荥YX 莞WG 莩PF 菀YW 葚SR 蔓WM 蔚YW 蕉QJ 藏ZC 藓XL 虹JH 虾XH 蚵KH 蛇YS 蛤HG "
                                   u"蛸XS 蛾YE 蜡ZL 蝤YQ 行XH 衰SC 袷QJ 裨PB 裳SC 褚ZC 覃TQ 见JX 解JX 识SZ 说YS "
                                   u"诶E 调TD 谷YG 貉MH 贾JG 趄QJ 蹊XQ 蹲DC 车JC 轧ZYG 辟PB 适SK 遗YW 邪YX 郇XH "
                                   u"酢ZC 重ZC 钯PB 钿TD 铅QY 铛DC 铤TD 铫YD 镐HG 镡XTC 长ZC 阏YE 阚KH 阽YD "
                                   u"阿AE 陂PB 降XJ 陶YT 隗WK 隹ZC 霰XS 靓LJ 革GJ 鞘SQ 颈JG 颉XJ 颌HG 颤CZ 饧XT "
                                   u"驮TD 骀TD 骠PB 髟SB 鬲LG 魄TPB 鲭ZQ 鸟ND 鹄HG 鹘HG 麇QJ 鼽YQ 齐QJ 龈YK ";

const QHash<char16_t, QString>& polyphones() {
    static const QHash<char16_t, QString> table = [] {
        QHash<char16_t, QString> map;
        const QStringView all(kPolyphones);
        // An entry is the character followed by its letters, so 单SDC becomes the key 单 with the
        // value SDC. The packed text ends in a blank, and without SkipEmptyParts the last piece
        // would be empty and front() would have nothing to read.
        for (QStringView entry : all.split(u' ', Qt::SkipEmptyParts))
            map.insert(entry.front().unicode(), entry.mid(1).toString());
        return map;
    }();
    return table;
}

} // namespace

QString GetPolyphoneInitials(char16_t character) {
    // A character that is not a key gives an empty string, which sends GetPinyinInitials on to the
    // single-initial table.
    return polyphones().value(character);
}

QString GetPinyinInitials(const QString& name) {
    QStringList list{QString()};
    for (const QChar c : name) {
        QString letters = GetPolyphoneInitials(c.unicode());
        // The range test comes first so that the subtraction below gives an index inside the
        // table.
        if (letters.isEmpty() && c.unicode() >= kPinyinFirst && c.unicode() <= kPinyinLast) {
            const char letter = kPinyinInitials[c.unicode() - kPinyinFirst];
            // An entry that is not a capital letter counts as no initial, and the character is
            // skipped.
            if (letter >= 'A' && letter <= 'Z')
                letters = QChar(QLatin1Char(letter));
        }
        if (letters.isEmpty())
            continue;
        QStringList next;
        // Letters form the outer loop, so 单 followed by 卡 gives SQ,DQ,CQ,SK,DK,CK. Once 256
        // strings exist, the first letter of the next character extends them all and its other
        // letters find no room, so the strings that are kept still cover the whole name.
        for (const QChar letter : letters) {
            for (const QString& s : list) {
                // A name full of polyphones would multiply without end; the first ones are kept.
                if (next.size() >= kMaxPinyinCombinations)
                    break;
                next.append(s + letter);
            }
        }
        list = std::move(next);
    }
    // The list still holds just its empty seed: no character gave a letter.
    if (list.size() == 1 && list.first().isEmpty())
        return {};
    return list.join(QLatin1Char(','));
}
