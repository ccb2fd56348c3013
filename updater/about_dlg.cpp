/*
 * Builds the about box once, in the constructor: fixed pixel places worked out by DialogRect, and
 * one default button whose click accepts and so closes the dialog.
 */
#include "updater/about_dlg.h"

#include "platform/ui.h"
#include "updater/dialog_units.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("关于 QnUpdate"));
    setFont(QFont(QString::fromUtf8("宋体"), 9));
    // 235 x 55 units become 352 x 82 pixels: the 3/2 is taken in whole numbers, so the half is
    // dropped.
    setFixedSize(DialogRect(0, 0, 235, 55).size());
    auto* icon = new QLabel(this);
    icon->setGeometry(DialogRect(11, 17, 20, 20));
    icon->setPixmap(QPixmap(QStringLiteral(":/qnupdate/icon/2.png"))
                        .scaled(icon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* name = new QLabel(QString::fromUtf8("QnUpdate 20151120 版"), this);
    name->setGeometry(DialogRect(40, 10, 119, 8));
    auto* copyright = new QLabel(QString::fromUtf8("Copyright (C) 2015"), this);
    copyright->setGeometry(DialogRect(40, 25, 119, 8));
    auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
    ok->setGeometry(DialogRect(178, 7, 50, 14));
    ok->setDefault(true);
    platform::SetDlgItemId(ok, 1);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
