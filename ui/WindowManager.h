#pragma once

class QWidget;

// Puts a top-level window into or out of the stay-on-top band; it keeps its place and size
// and is activated.
void setStayOnTop(QWidget *window, bool onTop);

// Minimises every visible top-level window of the application.
void minimizeApplication();
