/**
 * @file apps_menu_i.h
 * The apps menu's record and scenes, for its scenes' files and tests.
 */
#pragma once

#include "apps_menu.h"

#include "app_title_card.h"
#include "core/event_loop.h"
#include "core/message_queue.h"
#include "flex_layout.h"
#include "gui.h"
#include "image.h"
#include "label.h"
#include "nav_bar.h"
#include "scene_manager.h"

/* Joined to file names as adjacent string literals, so it must stay a literal and end with a
   slash. */
#define APPS_MENU_IMAGES "/ext/apps_assets/apps_menu/images/"

/* The values index the apps_menu_scenes table, and AppsMenuSceneIdMax is its size. */
typedef enum {
    AppsMenuSceneIdStart = 0,
    AppsMenuSceneIdMain = 1,
    AppsMenuSceneIdMax = 2,
} AppsMenuSceneId;

/* Widgets that live only from the scene's enter to its exit. */
typedef struct {
    AppTitleCard* front_card;
    AppTitleCard* back_card;
} AppsMenuSceneStart;

typedef struct {
    Image* front_placeholder;
    Label* front_placeholder_text;
    Image* back_placeholder;
    Label* back_placeholder_text;
} AppsMenuSceneMain;

struct AppsMenu {
    VexaEventLoop* event_loop;
    VexaMessageQueue* input_queue; /**< 1 InputEvent */
    VexaMessageQueue* event_queue; /**< 1 uint32_t */
    Gui* gui;
    SceneManager* scene_manager;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    /* Child of back_container below the navigation bar, taking the height left over. */
    Widget* back_scene_window;
};

#ifdef __cplusplus
extern "C" {
#endif

/* The extern matters: without it the const definitions would be private to their C++ file. */
extern const Scene apps_menu_scene_start;
extern const Scene apps_menu_scene_main;

#ifdef __cplusplus
}
#endif
