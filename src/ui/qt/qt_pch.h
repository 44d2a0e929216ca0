// The toolkit headers every file of the Qt side uses, precompiled once.
#pragma once
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QPainter>
#include <QWidget>
